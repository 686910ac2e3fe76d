-- Summary tables for the network's views, kept up to date by the sends
-- themselves (a trigger on rede.testes), so that a view reads a few rows
-- per group instead of scanning the tests. A group is a year, school,
-- class, grade and sex (0: not said); its DRE is the school's.
CREATE TABLE rede.resumo_grupos (
  ano smallint NOT NULL,
  dre text NOT NULL,
  escola text NOT NULL,
  turma text NOT NULL,
  serie text NOT NULL,
  sexo smallint NOT NULL,
  testes bigint NOT NULL DEFAULT 0,
  -- The level of the first place: Sup, Sec, Pri, Ger.
  primeiro_nivel bigint[] NOT NULL DEFAULT '{0,0,0,0}',
  -- Study grades 0..9.
  graus bigint[] NOT NULL DEFAULT '{0,0,0,0,0,0,0,0,0,0}',
  PRIMARY KEY (ano, escola, turma, serie, sexo)
);
CREATE INDEX ON rede.resumo_grupos (ano, dre);

CREATE TABLE rede.resumo_profissoes (
  ano smallint NOT NULL,
  dre text NOT NULL,
  escola text NOT NULL,
  turma text NOT NULL,
  serie text NOT NULL,
  sexo smallint NOT NULL,
  profissao smallint NOT NULL,
  entre_cinco bigint NOT NULL DEFAULT 0,  -- tests with it in the first five
  primeiro bigint NOT NULL DEFAULT 0,     -- tests with it first
  PRIMARY KEY (ano, escola, turma, serie, sexo, profissao)
);
CREATE INDEX ON rede.resumo_profissoes (ano, dre);

CREATE TABLE rede.resumo_sinais (
  ano smallint NOT NULL,
  dre text NOT NULL,
  escola text NOT NULL,
  turma text NOT NULL,
  serie text NOT NULL,
  sexo smallint NOT NULL,
  sinal text NOT NULL,
  testes bigint NOT NULL DEFAULT 0,
  PRIMARY KEY (ano, escola, turma, serie, sexo, sinal)
);

-- One test's part in the summaries, added (delta 1) or taken away (-1).
CREATE FUNCTION rede.conta_teste(t rede.testes, delta integer) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, rede AS $$
DECLARE
  turma_ text := coalesce(t.turma, '');
  serie_ text := coalesce(t.serie, '');
  sexo_ smallint := coalesce(t.sexo, 0);
  nivel integer := (t.lista -> 0 ->> 3)::integer;
  v_niveis bigint[] := '{0,0,0,0}';
  v_graus bigint[] := '{0,0,0,0,0,0,0,0,0,0}';
BEGIN
  IF nivel BETWEEN 1 AND 4 THEN v_niveis[nivel] := delta; END IF;
  IF t.grau BETWEEN 0 AND 9 THEN v_graus[t.grau + 1] := delta; END IF;
  INSERT INTO resumo_grupos AS r (ano, dre, escola, turma, serie, sexo, testes, primeiro_nivel, graus)
  VALUES (t.ano, t.dre, t.escola, turma_, serie_, sexo_, delta, v_niveis, v_graus)
  ON CONFLICT (ano, escola, turma, serie, sexo) DO UPDATE
    SET testes = r.testes + delta, dre = EXCLUDED.dre,
        primeiro_nivel = ARRAY(SELECT a + b FROM unnest(r.primeiro_nivel, v_niveis) AS u(a, b)),
        graus = ARRAY(SELECT a + b FROM unnest(r.graus, v_graus) AS u(a, b));
  INSERT INTO resumo_profissoes AS r (ano, dre, escola, turma, serie, sexo, profissao, entre_cinco, primeiro)
  SELECT t.ano, t.dre, t.escola, turma_, serie_, sexo_, (item ->> 0)::smallint, delta,
         CASE WHEN lugar = 1 THEN delta ELSE 0 END
    FROM jsonb_array_elements(t.lista) WITH ORDINALITY AS l(item, lugar)
   WHERE lugar <= 5
   ORDER BY 7
  ON CONFLICT (ano, escola, turma, serie, sexo, profissao) DO UPDATE
    SET entre_cinco = r.entre_cinco + EXCLUDED.entre_cinco, primeiro = r.primeiro + EXCLUDED.primeiro,
        dre = EXCLUDED.dre;
  INSERT INTO resumo_sinais AS r (ano, dre, escola, turma, serie, sexo, sinal, testes)
  SELECT DISTINCT t.ano, t.dre, t.escola, turma_, serie_, sexo_, s, delta FROM unnest(t.sinais) AS s ORDER BY 7
  ON CONFLICT (ano, escola, turma, serie, sexo, sinal) DO UPDATE
    SET testes = r.testes + EXCLUDED.testes, dre = EXCLUDED.dre;
END
$$;

CREATE FUNCTION rede.atualiza_resumos() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, rede AS $$
BEGIN
  IF TG_OP IN ('UPDATE', 'DELETE') THEN PERFORM rede.conta_teste(ROW(OLD.*)::rede.testes, -1); END IF;
  IF TG_OP IN ('INSERT', 'UPDATE') THEN PERFORM rede.conta_teste(ROW(NEW.*)::rede.testes, 1); END IF;
  RETURN NULL;
END
$$;
CREATE TRIGGER atualiza_resumos AFTER INSERT OR UPDATE OR DELETE ON rede.testes
  FOR EACH ROW EXECUTE FUNCTION rede.atualiza_resumos();
REVOKE ALL ON FUNCTION rede.conta_teste(rede.testes, integer), rede.atualiza_resumos() FROM PUBLIC;

-- Whatever was there before this migration.
SELECT rede.conta_teste(t, 1) FROM rede.testes t;

-- Read as the tests are: one's own school, one's DRE's schools, or all.
GRANT SELECT ON rede.resumo_grupos, rede.resumo_profissoes, rede.resumo_sinais
  TO tarvelin_escolas, tarvelin_dres, tarvelin_rede;
ALTER TABLE rede.resumo_grupos ENABLE ROW LEVEL SECURITY;
ALTER TABLE rede.resumo_profissoes ENABLE ROW LEVEL SECURITY;
ALTER TABLE rede.resumo_sinais ENABLE ROW LEVEL SECURITY;
CREATE POLICY leitura ON rede.resumo_grupos FOR SELECT USING (escola IN (SELECT e.inep FROM rede.escolas e));
CREATE POLICY leitura ON rede.resumo_profissoes FOR SELECT USING (escola IN (SELECT e.inep FROM rede.escolas e));
CREATE POLICY leitura ON rede.resumo_sinais FOR SELECT USING (escola IN (SELECT e.inep FROM rede.escolas e));
