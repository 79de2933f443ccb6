// Builds the widget with esbuild: the page (one script, one style sheet and the fonts it names)
// into dist/page, the gateway into dist/gateway/main.js (ws bundled in), and the tests into
// dist/test. `node build.mjs --check` first type-checks the page and the Node side with tsc
// (strict). Prints the page's script and styles, gzipped, on standard error, and fails when
// they pass 150 KB.
import { copyFileSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { execFile } from 'node:child_process';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import * as esbuild from 'esbuild';

const here = dirname(fileURLToPath(import.meta.url));
const out = join(here, 'dist');

if (process.argv.includes('--check')) {
  // The page (DOM) and the Node side (gateway, tests) side by side.
  const tsc = createRequire(import.meta.url).resolve('typescript/bin/tsc');
  const check = (project) => new Promise((resolve) => {
    execFile(process.execPath, [tsc, '-p', join(here, project), '--noEmit'], (error, stdout) => {
      process.stderr.write(stdout);
      resolve(!error);
    });
  });
  const passed = await Promise.all(['tsconfig.json', 'tsconfig.node.json'].map(check));
  if (passed.includes(false)) process.exit(1);  // tsc has said why
}

rmSync(out, { recursive: true, force: true });
mkdirSync(join(out, 'page'), { recursive: true });
const common = { bundle: true, logLevel: 'warning', legalComments: 'none', target: 'es2022' };

await esbuild.build({
  ...common,
  entryPoints: { app: join(here, 'src/page/main.tsx') },
  outdir: join(out, 'page'),
  format: 'esm',
  platform: 'browser',
  minify: true,
  jsx: 'automatic',
  jsxImportSource: 'preact',
  // Fonts keep their own names (no hash): the gateway serves a fixed set of files.
  loader: { '.woff2': 'file' },
  assetNames: 'fonts/[name]',
});
for (const f of ['index.html', 'icon.svg']) copyFileSync(join(here, 'src/page', f), join(out, 'page', f));

await esbuild.build({
  ...common,
  entryPoints: [join(here, 'src/gateway/main.ts')],
  outfile: join(out, 'gateway/main.js'),
  format: 'esm',
  platform: 'node',
  // ws loads these native speed-ups only when they are installed.
  external: ['bufferutil', 'utf-8-validate'],
  banner: { js: "import { createRequire as __widgetRequire } from 'node:module'; const require = __widgetRequire(import.meta.url);" },
});

await esbuild.build({
  ...common,
  entryPoints: [join(here, 'test/*.test.ts')],
  outdir: join(out, 'test'),
  format: 'esm',
  platform: 'node',
  packages: 'external',
});

const gz = (f) => gzipSync(readFileSync(join(out, 'page', f))).length;
const js = gz('app.js');
const css = gz('app.css');
process.stderr.write(`widget: page script ${js} B + styles ${css} B gzipped = ${((js + css) / 1024).toFixed(1)} KiB (fonts apart)\n`);
// The page's budget: a dependency that grows past it is a decision to take, not a drift.
if (js + css > 150_000) {
  process.stderr.write('widget: over the budget of 150 KB gzipped for the page\'s script and styles\n');
  process.exit(1);
}
