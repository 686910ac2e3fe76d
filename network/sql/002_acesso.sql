-- Who reads and writes what, enforced by the database: a school's role
-- writes and reads its own school's rows only, a DRE's role reads its
-- schools', the network's readers read all. Each login role is a member
-- of one of these three groups (tarvelin-rede escola / dre / leitor).
DO $$
BEGIN
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'tarvelin_escolas') THEN
    CREATE ROLE tarvelin_escolas NOLOGIN;
  END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'tarvelin_dres') THEN
    CREATE ROLE tarvelin_dres NOLOGIN;
  END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'tarvelin_rede') THEN
    CREATE ROLE tarvelin_rede NOLOGIN;
  END IF;
END
$$;

REVOKE ALL ON SCHEMA rede FROM PUBLIC;
REVOKE ALL ON ALL TABLES IN SCHEMA rede FROM PUBLIC;
REVOKE ALL ON ALL FUNCTIONS IN SCHEMA rede FROM PUBLIC;
GRANT USAGE ON SCHEMA rede TO tarvelin_escolas, tarvelin_dres, tarvelin_rede;
GRANT SELECT ON rede.escolas, rede.dres TO tarvelin_escolas, tarvelin_dres, tarvelin_rede;
GRANT SELECT, INSERT, UPDATE, DELETE ON rede.testes TO tarvelin_escolas;
GRANT SELECT, DELETE ON rede.testes_historico TO tarvelin_escolas;
GRANT SELECT ON rede.testes, rede.testes_historico TO tarvelin_dres, tarvelin_rede;

-- The owner keeps its rights (it is the network's administrator); every
-- other role sees only the rows the policies let it.
ALTER TABLE rede.dres ENABLE ROW LEVEL SECURITY;
CREATE POLICY dre_visivel ON rede.dres FOR SELECT
  USING (papel = current_user OR pg_has_role(current_user, 'tarvelin_rede', 'USAGE'));

ALTER TABLE rede.escolas ENABLE ROW LEVEL SECURITY;
CREATE POLICY escola_visivel ON rede.escolas FOR SELECT
  USING (papel = current_user
         OR dre IN (SELECT d.nome FROM rede.dres d WHERE d.papel = current_user)
         OR pg_has_role(current_user, 'tarvelin_rede', 'USAGE'));

-- Reading goes through the schools one may see; writing only to one's own.
ALTER TABLE rede.testes ENABLE ROW LEVEL SECURITY;
CREATE POLICY leitura ON rede.testes FOR SELECT
  USING (escola IN (SELECT e.inep FROM rede.escolas e));
CREATE POLICY insercao ON rede.testes FOR INSERT TO tarvelin_escolas
  WITH CHECK (escola IN (SELECT e.inep FROM rede.escolas e WHERE e.papel = current_user));
CREATE POLICY alteracao ON rede.testes FOR UPDATE TO tarvelin_escolas
  USING (escola IN (SELECT e.inep FROM rede.escolas e WHERE e.papel = current_user))
  WITH CHECK (escola IN (SELECT e.inep FROM rede.escolas e WHERE e.papel = current_user));
CREATE POLICY remocao ON rede.testes FOR DELETE TO tarvelin_escolas
  USING (escola IN (SELECT e.inep FROM rede.escolas e WHERE e.papel = current_user));

ALTER TABLE rede.testes_historico ENABLE ROW LEVEL SECURITY;
CREATE POLICY leitura ON rede.testes_historico FOR SELECT
  USING (escola IN (SELECT e.inep FROM rede.escolas e));
CREATE POLICY remocao ON rede.testes_historico FOR DELETE TO tarvelin_escolas
  USING (escola IN (SELECT e.inep FROM rede.escolas e WHERE e.papel = current_user));
