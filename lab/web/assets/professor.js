'use strict';
// The counsellor's list kept live: the students' states every two seconds.
(() => {
  const tabela = document.getElementById('alunos');
  const resumo = document.getElementById('resumo');
  if (!tabela) return;
  let ultimo = '';

  function celula(linha, classe) { return linha.querySelector('td.' + classe); }

  function mostrar(lista) {
    let vivos = 0, arquivados = 0;
    for (const a of lista) {
      if (a.ao_vivo) ++vivos;
      if (a.arquivos.length) ++arquivados;
      const linha = tabela.querySelector(`tr[data-aluno="${CSS.escape(a.aluno)}"]`);
      if (!linha) continue;
      celula(linha, 'estado').textContent = a.texto;
      celula(linha, 'versao').textContent = a.versao;
      celula(linha, 'final').textContent = a.final;
      const arquivos = celula(linha, 'arquivos');
      arquivos.replaceChildren();
      a.arquivos.forEach((arq, i) => {
        if (i) arquivos.append(', ');
        const link = document.createElement('a');
        link.href = arq.url;
        link.textContent = arq.nome;
        arquivos.append(link);
      });
      celula(linha, 'codigo').textContent = a.codigo;
      const botao = linha.querySelector('button.encerrar');
      if (botao) botao.disabled = !a.ao_vivo;
      const liberar = linha.querySelector('button.liberar');
      if (liberar) liberar.disabled = !a.em_uso;
    }
    const texto = `${vivos} em teste agora, ${arquivados} com teste arquivado, de ${lista.length}.`;
    if (texto !== ultimo) resumo.textContent = ultimo = texto;
  }

  async function atualizar() {
    try {
      const r = await fetch('/professor/estado.json', { cache: 'no-store', credentials: 'same-origin' });
      if (r.ok) mostrar(await r.json());
    } catch (e) {
      resumo.textContent = 'O servidor não responde.';
      ultimo = '';
    }
    setTimeout(atualizar, 2000);
  }
  atualizar();
})();
