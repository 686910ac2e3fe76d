-- The summaries once more per DRE (year, DRE, grade, sex), for the views of
-- the network and of a DRE against it, which would otherwise add up every
-- school's rows. Kept from the school-level summaries by their own
-- triggers: each change there adds its difference here.
CREATE TABLE rede.resumo_dre_grupos (
  ano smallint NOT NULL, dre text NOT NULL, serie text NOT NULL, sexo smallint NOT NULL,
  testes bigint NOT NULL DEFAULT 0,
  primeiro_nivel bigint[] NOT NULL DEFAULT '{0,0,0,0}',
  graus bigint[] NOT NULL DEFAULT '{0,0,0,0,0,0,0,0,0,0}',
  PRIMARY KEY (ano, dre, serie, sexo)
);
CREATE TABLE rede.resumo_dre_profissoes (
  ano smallint NOT NULL, dre text NOT NULL, serie text NOT NULL, sexo smallint NOT NULL, profissao smallint NOT NULL,
  entre_cinco bigint NOT NULL DEFAULT 0, primeiro bigint NOT NULL DEFAULT 0,
  PRIMARY KEY (ano, dre, serie, sexo, profissao)
);
CREATE TABLE rede.resumo_dre_sinais (
  ano smallint NOT NULL, dre text NOT NULL, serie text NOT NULL, sexo smallint NOT NULL, sinal text NOT NULL,
  testes bigint NOT NULL DEFAULT 0,
  PRIMARY KEY (ano, dre, serie, sexo, sinal)
);
CREATE TABLE rede.resumo_dre_seguimento (
  ano smallint NOT NULL, dre text NOT NULL, serie text NOT NULL, sexo smallint NOT NULL,
  seguidos bigint NOT NULL DEFAULT 0, mantidos bigint NOT NULL DEFAULT 0,
  PRIMARY KEY (ano, dre, serie, sexo)
);

CREATE FUNCTION rede.soma(a bigint[], b bigint[], sinal integer) RETURNS bigint[]
LANGUAGE sql IMMUTABLE SET search_path = pg_catalog AS $$
  SELECT ARRAY(SELECT x + sinal * y FROM unnest(a, b) AS u(x, y))
$$;

-- Each school-level row's part, taken away as it was (OLD) and added as it
-- is (NEW).
CREATE FUNCTION rede.grupos_por_dre() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, rede AS $$
BEGIN
  IF TG_OP <> 'INSERT' THEN
    UPDATE resumo_dre_grupos SET testes = testes - OLD.testes,
           primeiro_nivel = soma(primeiro_nivel, OLD.primeiro_nivel, -1), graus = soma(graus, OLD.graus, -1)
     WHERE (ano, dre, serie, sexo) = (OLD.ano, OLD.dre, OLD.serie, OLD.sexo);
  END IF;
  IF TG_OP <> 'DELETE' THEN
    INSERT INTO resumo_dre_grupos AS r VALUES (NEW.ano, NEW.dre, NEW.serie, NEW.sexo, NEW.testes,
                                               NEW.primeiro_nivel, NEW.graus)
    ON CONFLICT (ano, dre, serie, sexo) DO UPDATE SET testes = r.testes + EXCLUDED.testes,
       primeiro_nivel = soma(r.primeiro_nivel, EXCLUDED.primeiro_nivel, 1), graus = soma(r.graus, EXCLUDED.graus, 1);
  END IF;
  RETURN NULL;
END
$$;
CREATE FUNCTION rede.profissoes_por_dre() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, rede AS $$
BEGIN
  IF TG_OP <> 'INSERT' THEN
    UPDATE resumo_dre_profissoes SET entre_cinco = entre_cinco - OLD.entre_cinco, primeiro = primeiro - OLD.primeiro
     WHERE (ano, dre, serie, sexo, profissao) = (OLD.ano, OLD.dre, OLD.serie, OLD.sexo, OLD.profissao);
  END IF;
  IF TG_OP <> 'DELETE' THEN
    INSERT INTO resumo_dre_profissoes AS r VALUES (NEW.ano, NEW.dre, NEW.serie, NEW.sexo, NEW.profissao,
                                                   NEW.entre_cinco, NEW.primeiro)
    ON CONFLICT (ano, dre, serie, sexo, profissao) DO UPDATE
      SET entre_cinco = r.entre_cinco + EXCLUDED.entre_cinco, primeiro = r.primeiro + EXCLUDED.primeiro;
  END IF;
  RETURN NULL;
END
$$;
CREATE FUNCTION rede.sinais_por_dre() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, rede AS $$
BEGIN
  IF TG_OP <> 'INSERT' THEN
    UPDATE resumo_dre_sinais SET testes = testes - OLD.testes
     WHERE (ano, dre, serie, sexo, sinal) = (OLD.ano, OLD.dre, OLD.serie, OLD.sexo, OLD.sinal);
  END IF;
  IF TG_OP <> 'DELETE' THEN
    INSERT INTO resumo_dre_sinais AS r VALUES (NEW.ano, NEW.dre, NEW.serie, NEW.sexo, NEW.sinal, NEW.testes)
    ON CONFLICT (ano, dre, serie, sexo, sinal) DO UPDATE SET testes = r.testes + EXCLUDED.testes;
  END IF;
  RETURN NULL;
END
$$;
CREATE FUNCTION rede.seguimento_por_dre() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, rede AS $$
BEGIN
  IF TG_OP <> 'INSERT' THEN
    UPDATE resumo_dre_seguimento SET seguidos = seguidos - OLD.seguidos, mantidos = mantidos - OLD.mantidos
     WHERE (ano, dre, serie, sexo) = (OLD.ano, OLD.dre, OLD.serie, OLD.sexo);
  END IF;
  IF TG_OP <> 'DELETE' THEN
    INSERT INTO resumo_dre_seguimento AS r VALUES (NEW.ano, NEW.dre, NEW.serie, NEW.sexo, NEW.seguidos, NEW.mantidos)
    ON CONFLICT (ano, dre, serie, sexo) DO UPDATE
      SET seguidos = r.seguidos + EXCLUDED.seguidos, mantidos = r.mantidos + EXCLUDED.mantidos;
  END IF;
  RETURN NULL;
END
$$;
CREATE TRIGGER por_dre AFTER INSERT OR UPDATE OR DELETE ON rede.resumo_grupos
  FOR EACH ROW EXECUTE FUNCTION rede.grupos_por_dre();
CREATE TRIGGER por_dre AFTER INSERT OR UPDATE OR DELETE ON rede.resumo_profissoes
  FOR EACH ROW EXECUTE FUNCTION rede.profissoes_por_dre();
CREATE TRIGGER por_dre AFTER INSERT OR UPDATE OR DELETE ON rede.resumo_sinais
  FOR EACH ROW EXECUTE FUNCTION rede.sinais_por_dre();
CREATE TRIGGER por_dre AFTER INSERT OR UPDATE OR DELETE ON rede.resumo_seguimento
  FOR EACH ROW EXECUTE FUNCTION rede.seguimento_por_dre();
REVOKE ALL ON FUNCTION rede.grupos_por_dre(), rede.profissoes_por_dre(), rede.sinais_por_dre(),
  rede.seguimento_por_dre() FROM PUBLIC;

-- Whatever was there before this migration.
INSERT INTO rede.resumo_dre_grupos
SELECT ano, dre, serie, sexo, sum(testes), '{0,0,0,0}', '{0,0,0,0,0,0,0,0,0,0}'
  FROM rede.resumo_grupos GROUP BY 1, 2, 3, 4;
UPDATE rede.resumo_dre_grupos r SET graus = g.graus, primeiro_nivel = g.niveis FROM (
  SELECT ano, dre, serie, sexo,
         ARRAY(SELECT sum(n) FROM rede.resumo_grupos x, unnest(x.graus) WITH ORDINALITY AS u(n, k)
                WHERE (x.ano, x.dre, x.serie, x.sexo) = (g.ano, g.dre, g.serie, g.sexo) GROUP BY k ORDER BY k) graus,
         ARRAY(SELECT sum(n) FROM rede.resumo_grupos x, unnest(x.primeiro_nivel) WITH ORDINALITY AS u(n, k)
                WHERE (x.ano, x.dre, x.serie, x.sexo) = (g.ano, g.dre, g.serie, g.sexo) GROUP BY k ORDER BY k) niveis
    FROM rede.resumo_dre_grupos g) g
 WHERE (r.ano, r.dre, r.serie, r.sexo) = (g.ano, g.dre, g.serie, g.sexo);
INSERT INTO rede.resumo_dre_profissoes
SELECT ano, dre, serie, sexo, profissao, sum(entre_cinco), sum(primeiro) FROM rede.resumo_profissoes GROUP BY 1, 2, 3, 4, 5;
INSERT INTO rede.resumo_dre_sinais
SELECT ano, dre, serie, sexo, sinal, sum(testes) FROM rede.resumo_sinais GROUP BY 1, 2, 3, 4, 5;
INSERT INTO rede.resumo_dre_seguimento
SELECT ano, dre, serie, sexo, sum(seguidos), sum(mantidos) FROM rede.resumo_seguimento GROUP BY 1, 2, 3, 4;

-- A DRE's role reads its own DRE's rows, the network's every one, a
-- school's none (it sees no DRE).
GRANT SELECT ON rede.resumo_dre_grupos, rede.resumo_dre_profissoes, rede.resumo_dre_sinais,
  rede.resumo_dre_seguimento TO tarvelin_escolas, tarvelin_dres, tarvelin_rede;
ALTER TABLE rede.resumo_dre_grupos ENABLE ROW LEVEL SECURITY;
ALTER TABLE rede.resumo_dre_profissoes ENABLE ROW LEVEL SECURITY;
ALTER TABLE rede.resumo_dre_sinais ENABLE ROW LEVEL SECURITY;
ALTER TABLE rede.resumo_dre_seguimento ENABLE ROW LEVEL SECURITY;
CREATE POLICY leitura ON rede.resumo_dre_grupos FOR SELECT USING (dre IN (SELECT d.nome FROM rede.dres d));
CREATE POLICY leitura ON rede.resumo_dre_profissoes FOR SELECT USING (dre IN (SELECT d.nome FROM rede.dres d));
CREATE POLICY leitura ON rede.resumo_dre_sinais FOR SELECT USING (dre IN (SELECT d.nome FROM rede.dres d));
CREATE POLICY leitura ON rede.resumo_dre_seguimento FOR SELECT USING (dre IN (SELECT d.nome FROM rede.dres d));
