// Builds the client into dist/: tsc compiles src/, and the protocol's declarations
// (docs/solvarine-bridge.d.ts, generated from the schema) and the schema itself are copied in
// beside it, so dist/ is the whole package and nothing is written into src/. npm runs this on
// install in this folder and before packing (the "prepare" script).
//   node build.mjs           the package
//   node build.mjs --tests   the package, then the tests into dist-test/
import { copyFileSync, existsSync, rmSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const docs = join(here, '../../docs');
const shipped = ['solvarine-bridge.d.ts', 'protocol.schema.json'];
for (const name of shipped) {
  if (!existsSync(join(docs, name))) {
    console.error(`build: ${join(docs, name)} is missing: build the client inside the repository, ` +
      'or install the tarball that npm pack makes there');
    process.exit(1);
  }
}

let tsc;
try {
  tsc = createRequire(import.meta.url).resolve('typescript/bin/tsc');
} catch {
  console.error('build: TypeScript is not installed here; run npm ci in this folder first');
  process.exit(1);
}
function compile(project, outDir) {
  rmSync(join(here, outDir), { recursive: true, force: true });  // no file of an older build is left
  try {
    execFileSync(process.execPath, [tsc, '-p', join(here, project)], { stdio: 'inherit' });
  } catch {
    process.exit(1);  // tsc has said why
  }
}

compile('tsconfig.json', 'dist');
for (const name of shipped) copyFileSync(join(docs, name), join(here, 'dist', name));
if (process.argv.includes('--tests')) compile('test/tsconfig.json', 'dist-test');
