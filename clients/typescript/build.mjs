// Builds the client: the protocol's declarations (docs/solvarine-bridge.d.ts, generated from the
// schema) are copied in beside the sources, then tsc compiles the client and its tests into
// dist/, and the declarations go along with the compiled client.
import { copyFileSync, mkdirSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const declarations = join(here, '../../docs/solvarine-bridge.d.ts');
copyFileSync(declarations, join(here, 'src/protocol.d.ts'));
const tsc = createRequire(import.meta.url).resolve('typescript/bin/tsc');
try {
  execFileSync(process.execPath, [tsc, '-p', here], { stdio: 'inherit' });
} catch {
  process.exit(1);  // tsc has said why
}
mkdirSync(join(here, 'dist/src'), { recursive: true });
copyFileSync(declarations, join(here, 'dist/src/protocol.d.ts'));
