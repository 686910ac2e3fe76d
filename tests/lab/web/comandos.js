// The line protocol both browser drivers speak with the C++ tests: one JSON
// command a line on standard input ({"op": ..., ...}), one JSON answer a line
// on standard output ({"ok": true, ...} or {"ok": false, "erro": ...}), until
// standard input ends.
'use strict';
const readline = require('readline');

async function serveCommands(commands) {
  const input = readline.createInterface({ input: process.stdin });
  for await (const line of input) {
    if (!line.trim()) continue;
    let answer;
    try {
      const command = JSON.parse(line);
      const run = commands[command.op];
      if (!run) throw new Error(`comando desconhecido: ${command.op}`);
      answer = Object.assign({ ok: true }, await run(command));
    } catch (e) {
      answer = { ok: false, erro: String(e && e.stack || e) };
    }
    process.stdout.write(JSON.stringify(answer) + '\n');
  }
}

module.exports = { serveCommands };
