-- The network's tests: one row per test a school sent, partitioned by the
-- calendar year it was taken in, each known by the opaque id the school
-- gives it. Nothing here names a student: the pseudonym is a keyed hash
-- that only the schools can make.
CREATE SCHEMA rede;

CREATE TABLE rede.dres (
  nome text PRIMARY KEY CHECK (length(nome) BETWEEN 1 AND 200),
  papel name NOT NULL UNIQUE
);

CREATE TABLE rede.escolas (
  inep text PRIMARY KEY CHECK (inep ~ '^[0-9]{8}$'),
  dre text NOT NULL REFERENCES rede.dres (nome) ON UPDATE CASCADE,
  papel name NOT NULL UNIQUE
);
CREATE INDEX ON rede.escolas (dre);

CREATE TABLE rede.testes (
  ano smallint NOT NULL CHECK (ano BETWEEN 1990 AND 2200),
  id text NOT NULL CHECK (id ~ '^[0-9a-f]{32}$'),
  escola text NOT NULL REFERENCES rede.escolas (inep),
  dre text NOT NULL,
  pseudonimo text NOT NULL CHECK (pseudonimo ~ '^[0-9a-f]{64}$'),
  -- What the pseudonym was made from: the student's INEP code, a state's
  -- id (RA) or, without either, the school's own number for the student.
  pseudonimo_tipo text NOT NULL CHECK (pseudonimo_tipo IN ('inep', 'ra', 'escola')),
  turma text CHECK (length(turma) <= 100),
  serie text CHECK (length(serie) <= 40),
  sexo smallint CHECK (sexo IN (1, 2)),
  nascimento smallint CHECK (nascimento BETWEEN 1900 AND 2200),
  mes smallint NOT NULL CHECK (mes BETWEEN 1 AND 12),
  modo text NOT NULL CHECK (modo IN ('capacidade', 'vontade', 'nao_confere')),
  grau smallint CHECK (grau BETWEEN 0 AND 9),
  respostas text NOT NULL CHECK (respostas ~ '^[0-9]{180}$'),
  -- The ranked list, best first: [[index, points, percentage, level], ...].
  lista jsonb NOT NULL CHECK (jsonb_typeof(lista) = 'array'),
  sinais text[] NOT NULL DEFAULT '{}',
  -- SHA-256 of what was sent: the same test sent again is the same row.
  conteudo text NOT NULL CHECK (conteudo ~ '^[0-9a-f]{64}$'),
  enviado timestamptz NOT NULL DEFAULT now(),
  -- 1 when first sent, one more at each replacement.
  versao integer NOT NULL DEFAULT 1,
  PRIMARY KEY (ano, id)
) PARTITION BY RANGE (ano);
CREATE INDEX ON rede.testes (escola);
CREATE INDEX ON rede.testes (pseudonimo);

-- A test archived again replaces its row; the row it replaced stays here.
CREATE TABLE rede.testes_historico (LIKE rede.testes);
ALTER TABLE rede.testes_historico ADD COLUMN substituido timestamptz NOT NULL DEFAULT now();
CREATE INDEX ON rede.testes_historico (escola);
CREATE INDEX ON rede.testes_historico (pseudonimo);
CREATE INDEX ON rede.testes_historico (ano, id);

-- The years before any partition of its own.
CREATE TABLE rede.testes_antes_2020 PARTITION OF rede.testes FOR VALUES FROM (MINVALUE) TO (2020);

-- A partition for each year up to `ate` that lacks one; `tarvelin-rede
-- prepara` calls it for the years ahead each time it runs.
CREATE FUNCTION rede.garante_particoes(ate integer) RETURNS integer
LANGUAGE plpgsql AS $$
DECLARE
  feitas integer := 0;
BEGIN
  FOR a IN 2020..ate LOOP
    IF to_regclass(format('rede.testes_%s', a)) IS NULL THEN
      EXECUTE format('CREATE TABLE rede.%I PARTITION OF rede.testes FOR VALUES FROM (%s) TO (%s)',
                     'testes_' || a, a, a + 1);
      feitas := feitas + 1;
    END IF;
  END LOOP;
  RETURN feitas;
END
$$;

-- A test's DRE is the one its school belongs to, whatever the sender says.
CREATE FUNCTION rede.dre_da_escola() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, rede AS $$
DECLARE
  registrada text;
BEGIN
  SELECT e.dre INTO registrada FROM rede.escolas e WHERE e.inep = NEW.escola;
  IF registrada IS NULL THEN
    RAISE EXCEPTION 'escola % não cadastrada na rede', NEW.escola USING ERRCODE = 'foreign_key_violation';
  END IF;
  IF NEW.dre IS NOT NULL AND NEW.dre <> registrada THEN
    RAISE EXCEPTION 'a escola % é da DRE "%", não de "%"', NEW.escola, registrada, NEW.dre
      USING ERRCODE = 'check_violation';
  END IF;
  NEW.dre := registrada;
  RETURN NEW;
END
$$;
CREATE TRIGGER dre_da_escola BEFORE INSERT OR UPDATE ON rede.testes
  FOR EACH ROW EXECUTE FUNCTION rede.dre_da_escola();

CREATE FUNCTION rede.guarda_historico() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, rede AS $$
BEGIN
  INSERT INTO rede.testes_historico SELECT OLD.*;
  RETURN NULL;
END
$$;
CREATE TRIGGER guarda_historico AFTER UPDATE ON rede.testes
  FOR EACH ROW EXECUTE FUNCTION rede.guarda_historico();
