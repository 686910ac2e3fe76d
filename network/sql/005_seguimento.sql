-- Whether a student's first five stayed from one year to the next, kept as
-- the tests arrive, for the network's views across years. A student of a
-- year counts once, by their last test of that year (month, then id), and
-- is followed when the same pseudonym has a test the year before; the
-- first five "stayed" when they are the same five professions, in any
-- order. The figures go to the group of the later year's test.
CREATE TABLE rede.resumo_seguimento (
  ano smallint NOT NULL,
  dre text NOT NULL,
  escola text NOT NULL,
  turma text NOT NULL,
  serie text NOT NULL,
  sexo smallint NOT NULL,
  seguidos bigint NOT NULL DEFAULT 0,  -- students with a test the year before
  mantidos bigint NOT NULL DEFAULT 0,  -- of those, the same first five
  PRIMARY KEY (ano, escola, turma, serie, sexo)
);
CREATE INDEX ON rede.resumo_seguimento (ano, dre);

CREATE FUNCTION rede.cinco_primeiras(lista jsonb) RETURNS integer[]
LANGUAGE sql IMMUTABLE SET search_path = pg_catalog AS $$
  SELECT coalesce(array_agg(p ORDER BY p), '{}')
    FROM (SELECT (item ->> 0)::integer AS p
            FROM jsonb_array_elements(lista) WITH ORDINALITY AS l(item, lugar) WHERE lugar <= 5) AS c
$$;

-- The part of one student-year (pseudonym `p`, year `a`) in the summary,
-- added (delta 1) or taken away (-1): as the tests stand now, or, to undo
-- a change, as they stood before it (the row `sem` left out, `com` put
-- back).
CREATE FUNCTION rede.conta_seguimento(p text, a integer, delta integer, sem rede.testes DEFAULT NULL,
                                      com rede.testes DEFAULT NULL) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, rede AS $$
DECLARE
  depois rede.testes;
  antes rede.testes;
BEGIN
  SELECT * INTO depois FROM (
    SELECT * FROM testes t WHERE t.pseudonimo = p AND t.ano = a AND (t.ano, t.id) IS DISTINCT FROM (sem.ano, sem.id)
    UNION ALL SELECT (com).* WHERE com.pseudonimo = p AND com.ano = a) x
   ORDER BY mes DESC, id DESC LIMIT 1;
  IF NOT FOUND THEN RETURN; END IF;
  SELECT * INTO antes FROM (
    SELECT * FROM testes t WHERE t.pseudonimo = p AND t.ano = a - 1
       AND (t.ano, t.id) IS DISTINCT FROM (sem.ano, sem.id)
    UNION ALL SELECT (com).* WHERE com.pseudonimo = p AND com.ano = a - 1) x
   ORDER BY mes DESC, id DESC LIMIT 1;
  IF NOT FOUND THEN RETURN; END IF;
  INSERT INTO resumo_seguimento AS r (ano, dre, escola, turma, serie, sexo, seguidos, mantidos)
  VALUES (a, depois.dre, depois.escola, coalesce(depois.turma, ''), coalesce(depois.serie, ''),
          coalesce(depois.sexo, 0), delta,
          CASE WHEN cinco_primeiras(depois.lista) = cinco_primeiras(antes.lista) THEN delta ELSE 0 END)
  ON CONFLICT (ano, escola, turma, serie, sexo) DO UPDATE
    SET seguidos = r.seguidos + EXCLUDED.seguidos, mantidos = r.mantidos + EXCLUDED.mantidos,
        dre = EXCLUDED.dre;
END
$$;

-- A test changes the student-years of its year and of the year after:
-- their parts as they were before the change are taken away and their
-- parts now added. The student's lock keeps two schools sending the same
-- student at once from counting on what the other has not yet written.
CREATE FUNCTION rede.atualiza_seguimento() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, rede AS $$
DECLARE
  velho rede.testes;
  novo rede.testes;
  k record;
BEGIN
  IF TG_OP <> 'INSERT' THEN velho := ROW(OLD.*)::rede.testes; END IF;
  IF TG_OP <> 'DELETE' THEN novo := ROW(NEW.*)::rede.testes; END IF;
  FOR k IN SELECT DISTINCT u.p FROM (VALUES (velho.pseudonimo), (novo.pseudonimo)) AS u(p)
            WHERE u.p IS NOT NULL ORDER BY 1 LOOP
    PERFORM pg_advisory_xact_lock(hashtextextended(k.p, 34));
  END LOOP;
  FOR k IN SELECT DISTINCT u.p, u.a FROM (VALUES (velho.pseudonimo, velho.ano), (velho.pseudonimo, velho.ano + 1),
                                                 (novo.pseudonimo, novo.ano), (novo.pseudonimo, novo.ano + 1)) AS u(p, a)
            WHERE u.p IS NOT NULL LOOP
    PERFORM conta_seguimento(k.p, k.a, -1, novo, velho);
    PERFORM conta_seguimento(k.p, k.a, 1);
  END LOOP;
  RETURN NULL;
END
$$;
CREATE TRIGGER atualiza_seguimento AFTER INSERT OR UPDATE OR DELETE ON rede.testes
  FOR EACH ROW EXECUTE FUNCTION rede.atualiza_seguimento();
REVOKE ALL ON FUNCTION rede.conta_seguimento(text, integer, integer, rede.testes, rede.testes),
  rede.atualiza_seguimento() FROM PUBLIC;

-- Whatever was there before this migration.
SELECT rede.conta_seguimento(p, a, 1) FROM (SELECT DISTINCT pseudonimo, ano FROM rede.testes) AS s(p, a);

GRANT SELECT ON rede.resumo_seguimento TO tarvelin_escolas, tarvelin_dres, tarvelin_rede;
ALTER TABLE rede.resumo_seguimento ENABLE ROW LEVEL SECURITY;
CREATE POLICY leitura ON rede.resumo_seguimento FOR SELECT USING (escola IN (SELECT e.inep FROM rede.escolas e));
