-- What every school may read of the whole network: for each profession,
-- the points at each decile among the network's tests of one year, grade
-- and sex where the profession is ranked, never a row. Owned by the
-- network (SECURITY DEFINER), and only for groups of 200 tests or more.
CREATE FUNCTION rede.normas(p_ano integer, p_serie text, p_sexo integer)
RETURNS TABLE (profissao integer, testes bigint, decis double precision[])
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, rede AS $$
  SELECT (item ->> 0)::integer,
         count(*),
         percentile_cont(ARRAY[0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9])
           WITHIN GROUP (ORDER BY (item ->> 1)::double precision)
    FROM rede.testes t, jsonb_array_elements(t.lista) AS item
   WHERE t.ano = p_ano AND t.serie IS NOT DISTINCT FROM p_serie AND t.sexo = p_sexo
   GROUP BY 1
  HAVING count(*) >= 200
   ORDER BY 1
$$;
REVOKE ALL ON FUNCTION rede.normas(integer, text, integer) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION rede.normas(integer, text, integer) TO tarvelin_escolas, tarvelin_dres, tarvelin_rede;
