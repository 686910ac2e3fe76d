'use strict';
// The student's page: the code, exchanged once for the browser's token (an
// HttpOnly cookie), then the test's 80x25 terminal over a WebSocket that the
// token opens, also when it reconnects: the code never goes in an address.
// Binary frames are the terminal's bytes both ways; text frames are the
// server's control messages and the page's flow control.
(() => {
  const COLUNAS = 80, LINHAS = 25;
  // Bytes handed to the terminal but not yet drawn: above ALTO the server is
  // asked to pause the ring, below BAIXO to resume it.
  const ALTO = 128 * 1024, BAIXO = 16 * 1024;
  // The colours of a colour text screen, in the terminal's ANSI order.
  const TEMA = {
    background: '#000000', foreground: '#aaaaaa', cursor: '#aaaaaa', cursorAccent: '#000000',
    black: '#000000', red: '#aa0000', green: '#00aa00', yellow: '#aa5500',
    blue: '#0000aa', magenta: '#aa00aa', cyan: '#00aaaa', white: '#aaaaaa',
    brightBlack: '#555555', brightRed: '#ff5555', brightGreen: '#55ff55', brightYellow: '#ffff55',
    brightBlue: '#5555ff', brightMagenta: '#ff55ff', brightCyan: '#55ffff', brightWhite: '#ffffff',
  };

  // How a session ended, for the closing page.
  const FINAIS = {
    saiu: 'O teste terminou. Obrigado! Pode fechar esta página. Para fazer o teste de novo, abra este ' +
          'endereço outra vez e digite o mesmo código.',
    professor: 'O professor encerrou esta sessão. O que você já respondeu foi guardado.',
    espera: 'A sessão foi encerrada porque ficou muito tempo sem conexão. O que você já respondeu foi guardado.',
    servidor: 'O servidor do laboratório foi desligado. O que você já respondeu foi guardado.',
  };
  // Why a code opened no session.
  const ERROS = {
    codigo: 'Código não reconhecido. Confira as letras e os números do seu papel.',
    espere: 'Muitas tentativas erradas deste computador. Espere alguns minutos e tente de novo.',
    cheio: 'O laboratório está cheio agora. Espere um pouco e tente de novo, ou chame o professor.',
    fora: 'Este código não está na lista desta turma. Chame o professor.',
    'em-uso': 'Este código está em uso em outro computador, e o teste continua lá. Se o código é seu, ' +
              'chame o professor: ele pode liberá-lo para este computador.',
    falhou: 'Não foi possível começar o teste. Chame o professor.',
  };

  const $ = (id) => document.getElementById(id);
  const entrada = $('entrada'), escolha = $('escolha'), teste = $('teste'), fim = $('fim');
  const campo = $('codigo'), mensagem = $('mensagem'), estado = $('estado');

  let codigo = '';
  let terminalEscolhido = false;  // the student chose the terminal over the accessible form
  let terminal = null;
  let conexao = null;
  let jaConectou = false;   // a session was reached once with this code
  let acabou = false;       // the server said the end: no more reconnects
  let espera = 1000;        // the next reconnect's delay
  let pendentes = 0, pausado = false;
  let audio = null, proximoSom = 0;

  function mostrar(secao) {
    for (const s of [entrada, escolha, teste, fim]) s.hidden = s !== secao;
    document.body.classList.toggle('no-teste', secao === teste);
  }

  function voltarAoCodigo(texto) {
    acabou = true;
    if (conexao) conexao.close();
    mostrar(entrada);
    mensagem.textContent = texto;
    campo.focus();
  }

  // The roster gives this student the accessible form first; the same code
  // goes to it, and the terminal stays one button away.
  function oferecerAcessivel() {
    acabou = true;
    if (conexao) conexao.close();
    $('codigo-acessivel').value = codigo;
    mostrar(escolha);
    $('titulo-escolha').focus();
  }

  function encerrar(texto) {
    acabou = true;
    if (conexao) conexao.close();
    $('texto-fim').textContent = texto;
    mostrar(fim);
    $('titulo-fim').focus();
  }

  // The terminal fills the window at its own 80x25: the font grows or
  // shrinks to the largest whole size that fits (a scaled picture would
  // leave seams between the rows).
  function ajustar() {
    if (!terminal) return;
    const tela = document.querySelector('#terminal .xterm-screen');
    const moldura = $('moldura');
    if (!tela || !tela.offsetWidth) return;
    const atual = terminal.options.fontSize;
    const escala = Math.min(moldura.clientWidth / tela.offsetWidth, moldura.clientHeight / tela.offsetHeight);
    const tamanho = Math.max(6, Math.min(72, Math.floor(atual * escala)));
    if (tamanho !== atual) {
      terminal.options.fontSize = tamanho;
      // The cells are measured again after the change: fit once more if needed.
      requestAnimationFrame(() => {
        if (tela.offsetWidth > moldura.clientWidth || tela.offsetHeight > moldura.clientHeight) {
          terminal.options.fontSize = Math.max(6, terminal.options.fontSize - 1);
        }
      });
    }
  }

  function criarTerminal() {
    terminal = new Terminal({
      cols: COLUNAS, rows: LINHAS, scrollback: 0, theme: TEMA, fontSize: 16,
      fontFamily: '"DejaVu Sans Mono", "Liberation Mono", Consolas, monospace',
      customGlyphs: true, drawBoldTextInBrightColors: true, cursorBlink: false,
      allowProposedApi: false, disableStdin: false,
    });
    terminal.open($('terminal'));
    // Keys go to the ring as UTF-8 bytes, unchanged.
    const codificador = new TextEncoder();
    terminal.onData((dados) => {
      if (conexao && conexao.readyState === WebSocket.OPEN) conexao.send(codificador.encode(dados));
    });
    // Nothing may change the 80x25: a resize asked by the ring is undone.
    terminal.onResize(() => {
      if (terminal.cols !== COLUNAS || terminal.rows !== LINHAS) terminal.resize(COLUNAS, LINHAS);
    });
    window.addEventListener('resize', ajustar);
    // The mouse reaches nothing (the terminal ignores the pointer); a click
    // anywhere gives the keyboard back to the terminal.
    document.addEventListener('mousedown', (e) => { if (!teste.hidden) { e.preventDefault(); terminal.focus(); } });
    window.addEventListener('focus', () => { if (!teste.hidden) terminal.focus(); });
    document.addEventListener('keydown', liberarAudio, true);
  }

  // Browsers let a page play sound only after the person acted on it.
  function liberarAudio() {
    if (!audio && window.AudioContext) audio = new AudioContext();
    if (audio && audio.state === 'suspended') audio.resume();
  }

  function tocar(hz, ms) {
    if (!audio || audio.state !== 'running' || !(ms > 0)) return;
    const inicio = Math.max(audio.currentTime, proximoSom);
    const fimSom = inicio + ms / 1000;
    proximoSom = fimSom;
    if (!(hz > 0)) return;  // a pause between tones
    const osc = audio.createOscillator(), volume = audio.createGain();
    osc.type = 'square';
    osc.frequency.value = hz;
    volume.gain.value = 0.08;
    osc.connect(volume).connect(audio.destination);
    osc.start(inicio);
    osc.stop(fimSom);
  }

  function controle(texto) {
    let m;
    try { m = JSON.parse(texto); } catch (e) { return; }
    switch (m.tipo) {
      case 'som': tocar(Number(m.frequencia), Number(m.ms)); break;
      case 'bipe': tocar(880, 150); break;
      case 'fim': encerrar(FINAIS[m.como] || FINAIS.saiu); break;
      case 'assumida':
        encerrar('Este código foi aberto em outra aba ou em outro computador, e o teste continua lá. ' +
                 'Se foi você, use só a outra janela.');
        break;
      case 'acessivel': oferecerAcessivel(); break;
      case 'erro': voltarAoCodigo(ERROS[m.motivo] || ERROS.falhou); break;
      default: break;
    }
  }

  function enviarControle(m) {
    if (conexao && conexao.readyState === WebSocket.OPEN) conexao.send(JSON.stringify(m));
  }

  function escrever(bytes) {
    const n = bytes.length;
    pendentes += n;
    terminal.write(bytes, () => {
      pendentes -= n;
      if (pausado && pendentes < BAIXO) {
        pausado = false;
        enviarControle({ tipo: 'retoma' });
      }
    });
    if (!pausado && pendentes > ALTO) {
      pausado = true;
      enviarControle({ tipo: 'pausa' });
    }
  }

  function conectar() {
    const protocolo = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const ws = new WebSocket(`${protocolo}//${location.host}/sessao` + (terminalEscolhido ? '?versao=terminal' : ''));
    ws.binaryType = 'arraybuffer';
    conexao = ws;
    let aberta = false;
    ws.onopen = () => {
      aberta = true;
      espera = 1000;
      pendentes = 0;
      pausado = false;
      if (!jaConectou) {
        jaConectou = true;
        mostrar(teste);
        if (!terminal) criarTerminal();
        else terminal.reset();
        requestAnimationFrame(ajustar);
      } else {
        // The server draws the screen again from the start.
        terminal.reset();
      }
      estado.textContent = '';
      terminal.focus();
    };
    ws.onmessage = (e) => {
      if (typeof e.data === 'string') controle(e.data);
      else escrever(new Uint8Array(e.data));
    };
    ws.onclose = () => {
      if (conexao !== ws || acabou) return;
      conexao = null;
      if (!jaConectou && !aberta) {
        voltarAoCodigo('Não foi possível entrar. Confira o código e tente de novo; se não der, chame o professor.');
        return;
      }
      estado.textContent = 'A conexão caiu. Tentando de novo…';
      setTimeout(() => { if (!acabou) conectar(); }, espera);
      espera = Math.min(espera * 2, 10000);
    };
  }

  $('form-codigo').addEventListener('submit', (e) => {
    e.preventDefault();
    liberarAudio();
    // The server reads look-alikes and case; blanks and hyphens go.
    const digitado = campo.value.replace(/[\s-]/g, '');
    if (!/^[A-Za-z0-9]{8}$/.test(digitado)) {
      mensagem.textContent = 'O código tem 8 letras e números.';
      return;
    }
    codigo = digitado;
    mensagem.textContent = '';
    terminalEscolhido = false;
    acabou = false;
    jaConectou = false;
    entrar();
  });

  // The code for the token, in the body of a post.
  async function entrar() {
    let resposta;
    try {
      resposta = await fetch('/entrar', {
        method: 'POST', credentials: 'same-origin', cache: 'no-store',
        body: new URLSearchParams({ codigo }),
      });
    } catch (e) {
      voltarAoCodigo('Não foi possível entrar. Confira o código e tente de novo; se não der, chame o professor.');
      return;
    }
    let m = {};
    try { m = await resposta.json(); } catch (e) { /* a page, not the server's word */ }
    if (!resposta.ok) {
      voltarAoCodigo(ERROS[m.motivo] || ERROS.falhou);
      return;
    }
    conectar();
  }
  $('terminal-mesmo').addEventListener('click', () => {
    liberarAudio();
    terminalEscolhido = true;
    acabou = false;
    jaConectou = false;
    conectar();
  });
  campo.focus();
})();
