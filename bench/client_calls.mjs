// Many commands at once through the typed client (clients/typescript, built: dist/): the time
// from the first call to the last answer, against the real bridge in fixture mode ("calendar"),
// and against a stand-in that answers every line at once, which leaves the client's own share.
//   node bench/client_calls.mjs BRIDGE [COUNT] [ROUNDS]
// COUNT commands (10,000 by default) in each of ROUNDS rounds (5); prints the median and the range.
// BRIDGE "-" measures the stand-in only.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BridgeClient } from '../clients/typescript/dist/index.js';

const [bridge, count = '10000', rounds = '5'] = process.argv.slice(2);
if (!bridge) {
  console.error('usage: node bench/client_calls.mjs BRIDGE [COUNT] [ROUNDS]');
  process.exit(2);
}
const work = mkdtempSync(join(tmpdir(), 'client-bench-'));
const echo = join(work, 'echo.mjs');
writeFileSync(echo, `
  import { createInterface } from "node:readline";
  process.stdout.write('{"data":null,"event":"ready"}\\n');
  for await (const line of createInterface({ input: process.stdin })) {
    process.stdout.write('{"data":null,"id":' + JSON.parse(line).id + '}\\n');
  }
`);

async function measure(name, options, call) {
  const times = [];
  for (let round = 0; round < Number(rounds); ++round) {
    const client = new BridgeClient(options);
    await client.ready;
    const start = performance.now();
    await Promise.all(Array.from({ length: Number(count) }, () => call(client)));
    times.push(performance.now() - start);
    await client.close();
  }
  times.sort((a, b) => a - b);
  const ms = (t) => `${t.toFixed(0)} ms`;
  console.log(`${name}: ${count} commands, median ${ms(times[times.length >> 1])} (${ms(times[0])} to ${ms(times[times.length - 1])}) over ${rounds} rounds`);
}

try {
  const env = { ...process.env, SOLVARINE_TEST_FIXTURE: '1', SOLVARINE_DATA_DIR: join(work, 'data') };
  if (bridge !== '-') await measure('bridge, fixture mode, calendar', { command: bridge, env }, (c) => c.call('calendar', { date: '2024-03-20' }));
  await measure('stand-in answering at once', { command: process.execPath, args: [echo] }, (c) => c.call('snapshot'));
} finally {
  rmSync(work, { recursive: true, force: true });
}
