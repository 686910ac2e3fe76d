'use strict';
// The counsellor's list kept live: the server pushes the class's state on a
// WebSocket as it changes. Filters and order apply at once, without a reload.
// A student's call sounds (a short tone, no file) and stays until answered.
(() => {
  const tabela = document.getElementById('alunos');
  const resumo = document.getElementById('resumo');
  if (!tabela) return;
  const corpo = tabela.tBodies[0];
  const chamados = document.getElementById('chamados');
  const filtroTurma = document.getElementById('filtro-turma');
  const filtroEstado = document.getElementById('filtro-estado');
  const ordem = document.getElementById('ordem');
  let ultimo = '';
  let alunos = [];
  let diferenca = 0;  // the server's clock minus this one's, in seconds
  let tocando = new Set();
  let audio = null;

  function celula(linha, classe) { return linha.querySelector('td.' + classe); }

  function minutos(desde) {
    if (desde === null || desde === undefined) return null;
    return Math.max(0, Math.floor((Date.now() / 1000 + diferenca - desde) / 60));
  }

  function tempo(a) {
    const inicio = minutos(a.inicio);
    if (inicio === null) return '';
    const tecla = minutos(a.ultima_tecla);
    return `${inicio} desde o início; ` + (tecla === null ? 'nenhuma tecla' : `${tecla} desde a última tecla`);
  }

  // Each student in exactly one of the four: the counts add up to the class.
  function contar(lista) {
    const n = { 'em-teste': 0, 'sem-conexao': 0, arquivado: 0, 'nao-iniciado': 0 };
    for (const a of lista) ++n[a.grupo];
    return `${n['em-teste']} em teste agora, ${n['sem-conexao']} sem conexão, ${n.arquivado} com teste ` +
      `arquivado, ${n['nao-iniciado']} sem começar: ${lista.length} alunos.`;
  }

  const ordemGrupo = { 'sem-conexao': 0, 'em-teste': 1, 'nao-iniciado': 2, arquivado: 3 };
  function chave(linha) {
    const a = alunos.find((x) => x.aluno === linha.dataset.aluno);
    switch (ordem.value) {
      case 'nome': return [linha.querySelector('th').textContent];
      case 'turma': return [linha.dataset.turma, Number(linha.dataset.ordem)];
      case 'estado': return [ordemGrupo[linha.dataset.grupo], Number(linha.dataset.ordem)];
      case 'tecla': return [a && a.ultima_tecla !== null ? a.ultima_tecla : Infinity, Number(linha.dataset.ordem)];
      default: return [Number(linha.dataset.ordem)];
    }
  }
  function comparar(x, y) {
    for (let i = 0; i < x.length; ++i) {
      if (x[i] === y[i]) continue;
      if (typeof x[i] === 'string') return x[i].localeCompare(y[i], 'pt-BR');
      return x[i] < y[i] ? -1 : 1;
    }
    return 0;
  }

  function arrumar() {
    const linhas = [...corpo.rows];
    linhas.sort((l1, l2) => comparar(chave(l1), chave(l2)));
    for (const linha of linhas) {
      corpo.append(linha);
      linha.hidden = (filtroTurma.value !== '' && linha.dataset.turma !== filtroTurma.value) ||
        (filtroEstado.value !== '' && linha.dataset.grupo !== filtroEstado.value);
    }
  }

  function mostrarLinhas() {
    for (const a of alunos) {
      const linha = tabela.querySelector(`tr[data-aluno="${CSS.escape(a.aluno)}"]`);
      if (!linha) continue;
      linha.dataset.grupo = a.grupo;
      celula(linha, 'estado').textContent = a.texto;
      celula(linha, 'versao').textContent = a.versao;
      celula(linha, 'final').textContent = a.final;
      celula(linha, 'tempo').textContent = tempo(a);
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
      const descartar = linha.querySelector('form.descartar');
      if (descartar) descartar.hidden = !a.guardado;
    }
    const texto = contar(alunos);
    if (texto !== ultimo) resumo.textContent = ultimo = texto;
    arrumar();
  }

  // A short tone of the Web Audio API. Browsers let a page sound only after
  // the user touched it: the first click or key on the page opens the audio.
  function abrirAudio() {
    if (!audio && window.AudioContext) audio = new AudioContext();
    if (audio && audio.state === 'suspended') audio.resume();
  }
  document.addEventListener('pointerdown', abrirAudio, true);
  document.addEventListener('keydown', abrirAudio, true);
  function tocar() {
    if (!audio) return;
    const agora = audio.currentTime;
    for (const [inicio, nota] of [[0, 880], [0.25, 660]]) {
      const osc = audio.createOscillator();
      const volume = audio.createGain();
      osc.frequency.value = nota;
      volume.gain.setValueAtTime(0.0001, agora + inicio);
      volume.gain.exponentialRampToValueAtTime(0.3, agora + inicio + 0.02);
      volume.gain.exponentialRampToValueAtTime(0.0001, agora + inicio + 0.2);
      osc.connect(volume).connect(audio.destination);
      osc.start(agora + inicio);
      osc.stop(agora + inicio + 0.22);
    }
  }

  async function atender(aluno, botao) {
    botao.disabled = true;
    const corpoPedido = new URLSearchParams({ aluno });
    try {
      await fetch('/professor/atender', { method: 'POST', body: corpoPedido, credentials: 'same-origin' });
    } catch (e) {
      botao.disabled = false;
    }
  }

  function mostrarChamados(lista) {
    const ul = chamados.querySelector('ul');
    ul.replaceChildren();
    const agora = new Set();
    let novo = false;
    for (const c of lista) {
      agora.add(c.aluno);
      if (!tocando.has(c.aluno)) novo = true;
      const li = document.createElement('li');
      li.dataset.aluno = c.aluno;
      li.append(`${c.nome} chama desde ${c.hora} `);
      const botao = document.createElement('button');
      botao.type = 'button';
      botao.className = 'atender';
      botao.textContent = 'Atender';
      botao.setAttribute('aria-label', `Atender ${c.nome}`);
      botao.addEventListener('click', () => atender(c.aluno, botao));
      li.append(botao);
      ul.append(li);
    }
    tocando = agora;
    chamados.hidden = lista.length === 0;
    if (novo) tocar();
  }

  function receber(mensagem) {
    if (mensagem.tipo !== 'estado') return;
    diferenca = mensagem.agora - Date.now() / 1000;
    alunos = mensagem.alunos;
    mostrarLinhas();
    mostrarChamados(mensagem.chamados);
    const aviso = document.getElementById('aviso-lab');
    if (aviso && aviso.textContent !== (mensagem.aviso || '')) {
      aviso.textContent = mensagem.aviso || '';
      aviso.hidden = !mensagem.aviso;
    }
  }

  let espera = 1000;
  function conectar() {
    const ws = new WebSocket(`${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/professor/eventos`);
    ws.onopen = () => { espera = 1000; };
    ws.onmessage = (e) => { try { receber(JSON.parse(e.data)); } catch (erro) { /* a message of another kind */ } };
    ws.onclose = () => {
      resumo.textContent = 'O servidor não responde; tentando de novo.';
      ultimo = '';
      setTimeout(conectar, espera);
      espera = Math.min(espera * 2, 15000);
    };
  }
  for (const escolha of [filtroTurma, filtroEstado, ordem]) escolha.addEventListener('change', arrumar);
  // The minutes go on between messages.
  setInterval(() => { if (alunos.length) mostrarLinhas(); }, 20000);
  conectar();
})();
