'use strict';
// The student's page: the code, exchanged once for the browser's token (an
// HttpOnly cookie), then the test's 80x25 terminal over a WebSocket that the
// token opens, also when it reconnects: the code never goes in an address.
// Binary frames are the terminal's bytes both ways; text frames are the
// server's control messages and the page's flow control. Where the network
// lets no WebSocket through, the page goes on by long polling, with the
// same token: the ring's output from an offset, its keys by POST.
(() => {
  const COLUNAS = 80, LINHAS = 25;
  // The control bytes that never go to the ring: all but Backspace (8),
  // Tab (9), Enter (13) and Esc (27).
  const CONTROLES = /[\x00-\x07\x0a-\x0c\x0e-\x1a\x1c-\x1f]/g;
  // Bytes handed to the terminal but not yet drawn: above ALTO the server is
  // asked to pause the ring, below BAIXO to resume it.
  const ALTO = 128 * 1024, BAIXO = 16 * 1024;
  // A touch screen (a tablet, a phone): the accessible form is offered first,
  // and the terminal comes with the test's keys on the screen.
  const TOQUE = window.matchMedia('(pointer: coarse)').matches;
  // What each on-screen key sends, as the keyboard's key would.
  const TECLAS_TELA = {
    enter: '\r', esc: '\x1b', 'seta-cima': 'A', 'seta-baixo': 'B', 'seta-direita': 'C', 'seta-esquerda': 'D',
  };
  // A WebSocket not open by then is one the network blocks.
  const PRAZO_WEBSOCKET = 4000;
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
    espere: 'O laboratório está recebendo códigos errados demais agora. Espere um instante e tente de novo.',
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
  let porSondagem = false;  // the WebSocket did not open: long polling from now on
  let sondagem = null;      // the polling session: its id, its offset, its keys on the way
  let aoAlcancar = null;    // a poll that waits for the terminal to catch up
  let audio = null, proximoSom = 0;

  function mostrar(secao) {
    for (const s of [entrada, escolha, teste, fim]) s.hidden = s !== secao;
    document.body.classList.toggle('no-teste', secao === teste);
  }

  function voltarAoCodigo(texto) {
    acabou = true;
    sondagem = null;
    if (conexao) conexao.close();
    mostrar(entrada);
    mensagem.textContent = texto;
    campo.focus();
  }

  // The roster gives this student the accessible form first; the same code
  // goes to it, and the terminal stays one button away.
  function oferecerAcessivel(porToque) {
    acabou = true;
    sondagem = null;
    if (conexao) conexao.close();
    $('escolha-professor').hidden = !!porToque;
    $('escolha-toque').hidden = !porToque;
    $('codigo-acessivel').value = codigo;
    mostrar(escolha);
    $('titulo-escolha').focus();
  }

  function encerrar(texto) {
    acabou = true;
    sondagem = null;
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
    // Keys go to the ring as UTF-8 bytes, unchanged but for the control
    // keys that would stop or freeze it (Ctrl+C, Ctrl+\, Ctrl+Z, Ctrl+S...):
    // of those only Esc, Enter, Backspace and Tab go. The server drops them too.
    const codificador = new TextEncoder();
    terminal.onData((dados) => {
      const teclas = dados.replace(CONTROLES, '');
      if (!teclas) return;
      if (conexao && conexao.readyState === WebSocket.OPEN) conexao.send(codificador.encode(teclas));
      else if (sondagem) enviarTeclas(sondagem, codificador.encode(teclas));
    });
    // Ctrl+C is the browser's copy key: with something selected on the page
    // it copies that, and it never reaches the ring.
    terminal.attachCustomKeyEventHandler((e) => {
      if (e.type !== 'keydown' || !(e.ctrlKey || e.metaKey) || e.altKey || e.key.toLowerCase() !== 'c') return true;
      const selecionado = terminal.hasSelection() ? terminal.getSelection() : String(window.getSelection());
      if (selecionado) copiar(selecionado);
      return false;
    });
    // Nothing may change the 80x25: a resize asked by the ring is undone.
    terminal.onResize(() => {
      if (terminal.cols !== COLUNAS || terminal.rows !== LINHAS) terminal.resize(COLUNAS, LINHAS);
    });
    window.addEventListener('resize', ajustar);
    // The mouse reaches nothing (the terminal ignores the pointer); a click
    // anywhere gives the keyboard back to the terminal. The help below it may
    // be selected, to be copied: then the next key brings the keyboard back.
    const ajuda = $('ajuda-teste'), teclasTela = $('teclas-tela');
    document.addEventListener('mousedown', (e) => {
      if (teste.hidden || ajuda.contains(e.target)) return;
      // A tap on a key of the screen leaves the focus where it is (no soft keyboard pops up).
      if (teclasTela.contains(e.target)) {
        e.preventDefault();
        return;
      }
      e.preventDefault();
      terminal.focus();
    });
    document.addEventListener('mouseup', () => { if (!teste.hidden && !String(window.getSelection())) terminal.focus(); });
    document.addEventListener('keydown', (e) => {
      if (teste.hidden || e.ctrlKey || e.metaKey || document.activeElement === terminal.textarea) return;
      terminal.focus();
    }, true);
    window.addEventListener('focus', () => { if (!teste.hidden) terminal.focus(); });
    if (TOQUE) {
      teclasTela.hidden = false;
      teclasTela.addEventListener('click', (e) => {
        const botao = e.target.closest('button[data-tecla]');
        if (!botao) return;
        liberarAudio();
        const nome = botao.dataset.tecla;
        let dados = TECLAS_TELA[nome] || nome.toLowerCase();
        // The arrows as the terminal's own keys would send them in its present mode.
        if (nome.startsWith('seta-')) dados = (terminal.modes.applicationCursorKeysMode ? '\x1bO' : '\x1b[') + dados;
        terminal.input(dados, true);
      });
    }
    document.addEventListener('keydown', liberarAudio, true);
  }

  // Through the copy command, which works in a page served without HTTPS too.
  function copiar(texto) {
    const aoCopiar = (e) => {
      e.clipboardData.setData('text/plain', texto);
      e.preventDefault();
    };
    document.addEventListener('copy', aoCopiar);
    try { document.execCommand('copy'); } finally { document.removeEventListener('copy', aoCopiar); }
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

  function controleTexto(texto) {
    let m;
    try { m = JSON.parse(texto); } catch (e) { return; }
    controle(m);
  }

  function controle(m) {
    switch (m && m.tipo) {
      case 'som': tocar(Number(m.frequencia), Number(m.ms)); break;
      case 'bipe': tocar(880, 150); break;
      case 'fim': encerrar(FINAIS[m.como] || FINAIS.saiu); break;
      case 'assumida':
        encerrar('Este código foi aberto em outra aba ou em outro computador, e o teste continua lá. ' +
                 'Se foi você, use só a outra janela.');
        break;
      case 'acessivel': oferecerAcessivel(false); break;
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
      if (aoAlcancar && pendentes < BAIXO) {
        const seguir = aoAlcancar;
        aoAlcancar = null;
        seguir();
      }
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

  // The terminal shown, or drawn again from the start, once a session is reached.
  function aoConectar() {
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
  }

  function tentarDeNovo() {
    estado.textContent = 'A conexão caiu. Tentando de novo…';
    setTimeout(() => { if (!acabou) conectar(); }, espera);
    espera = Math.min(espera * 2, 10000);
  }

  function conectar() {
    if (porSondagem) {
      abrirSondagem();
      return;
    }
    const protocolo = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const ws = new WebSocket(`${protocolo}//${location.host}/sessao` + (terminalEscolhido ? '?versao=terminal' : ''));
    ws.binaryType = 'arraybuffer';
    conexao = ws;
    let aberta = false;
    // Refused, or held without an answer (a proxy): the page goes on by polling.
    const semWebSocket = () => {
      if (conexao !== ws || aberta || acabou) return;
      conexao = null;
      ws.onclose = null;
      ws.close();
      porSondagem = true;
      abrirSondagem();
    };
    const prazo = setTimeout(semWebSocket, PRAZO_WEBSOCKET);
    ws.onopen = () => {
      clearTimeout(prazo);
      aberta = true;
      aoConectar();
    };
    ws.onmessage = (e) => {
      if (typeof e.data === 'string') controleTexto(e.data);
      else escrever(new Uint8Array(e.data));
    };
    ws.onclose = () => {
      clearTimeout(prazo);
      if (conexao !== ws || acabou) return;
      if (!aberta) {
        semWebSocket();
        return;
      }
      conexao = null;
      tentarDeNovo();
    };
  }

  // Long polling: the code opens the session (its first answer holds the
  // screen so far), then each poll asks for what follows the offset had.
  async function abrirSondagem() {
    const corpo = new URLSearchParams();
    if (terminalEscolhido) corpo.set('versao', 'terminal');
    let resposta;
    try {
      const r = await fetch('/sessao/abrir', { method: 'POST', body: corpo, cache: 'no-store', credentials: 'same-origin' });
      if (!r.ok) throw new Error(`HTTP ${r.status}`);
      resposta = await r.json();
    } catch (e) {
      if (acabou) return;
      if (!jaConectou) {
        voltarAoCodigo('Não foi possível entrar. Confira o código e tente de novo; se não der, chame o professor.');
      } else {
        tentarDeNovo();
      }
      return;
    }
    if (acabou) return;
    if (!resposta.sessao) {
      for (const m of resposta.mensagens || []) controle(m);
      return;
    }
    const s = { id: resposta.sessao, ate: 0, teclas: [], enviando: false };
    sondagem = s;
    aoConectar();
    receber(s, resposta);
    sondar(s);
  }

  function receber(s, resposta) {
    if (resposta.dados) escrever(Uint8Array.from(atob(resposta.dados), (c) => c.charCodeAt(0)));
    s.ate = resposta.ate;
    for (const m of resposta.mensagens || []) controle(m);
  }

  async function sondar(s) {
    while (sondagem === s && !acabou) {
      // The flow control of the WebSocket's page: nothing more is asked for
      // while the terminal is behind, so the ring waits.
      if (pendentes > ALTO) {
        await new Promise((seguir) => { aoAlcancar = seguir; });
        continue;
      }
      let resposta;
      try {
        const r = await fetch(`/sessao/saida?sessao=${s.id}&desde=${s.ate}`, { cache: 'no-store' });
        if (r.status === 404) {
          // The server no longer knows this session (it restarted): the code opens it again.
          if (sondagem === s) {
            sondagem = null;
            tentarDeNovo();
          }
          return;
        }
        if (!r.ok) throw new Error(`HTTP ${r.status}`);
        resposta = await r.json();
      } catch (e) {
        if (sondagem !== s || acabou) return;
        estado.textContent = 'A conexão caiu. Tentando de novo…';
        await new Promise((seguir) => setTimeout(seguir, espera));
        espera = Math.min(espera * 2, 10000);
        continue;
      }
      if (sondagem !== s) return;
      espera = 1000;
      estado.textContent = '';
      receber(s, resposta);
    }
  }

  // The keys in the order typed, one request at a time, those typed meanwhile together.
  async function enviarTeclas(s, bytes) {
    s.teclas.push(bytes);
    if (s.enviando) return;
    s.enviando = true;
    while (s.teclas.length && sondagem === s && !acabou) {
      const lote = new Blob(s.teclas);
      s.teclas = [];
      try {
        await fetch(`/sessao/teclas?sessao=${s.id}`, {
          method: 'POST', body: lote, headers: { 'Content-Type': 'application/octet-stream' },
        });
      } catch (e) {
        break;  // lost with the connection, as a WebSocket's keys would be
      }
    }
    s.enviando = false;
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
    // On a touch screen the accessible version comes first, the terminal one button away.
    if (TOQUE) oferecerAcessivel(true);
    else conectar();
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
