// solvarine-widget gateway: starts the bridge, serves the page on 127.0.0.1 and prints the
// page's whole address (with this launch's secret) as the one line of its standard output.
//   node dist/gateway/main.js --bridge PATH [--port N] [--idle-seconds N]
// The bridge gets this process's environment (SOLVARINE_DATA_DIR, SOLVARINE_TEST_FIXTURE, ...).
// Ctrl-C, or every page gone for --idle-seconds (30), stops the bridge and the gateway.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, extname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { Gateway, type StaticFile } from "./gateway.js";
import { makeSecret } from "./guard.js";

const types: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".svg": "image/svg+xml",
};

/** Every file of the built page, read once: what is served is fixed at launch. */
export function pageFiles(dir: string): Map<string, StaticFile> {
  const files = new Map<string, StaticFile>();
  const walk = (sub: string) => {
    for (const entry of readdirSync(join(dir, sub), { withFileTypes: true })) {
      const rel = sub ? `${sub}/${entry.name}` : entry.name;
      if (entry.isDirectory()) walk(rel);
      else if (types[extname(entry.name)]) files.set(`/${rel}`, { type: types[extname(entry.name)]!, body: readFileSync(join(dir, rel)) });
    }
  };
  walk("");
  const index = files.get("/index.html");
  if (!index) throw new Error(`${dir}: no index.html (build the page first)`);
  files.set("/", index);
  return files;
}

function usage(message: string): never {
  process.stderr.write(`widget: ${message}\nusage: main.js --bridge PATH [--port N] [--idle-seconds N]\n`);
  process.exit(2);
}

function parseArgs(argv: string[]): { bridge: string; port: number; idleSeconds: number } {
  let bridge = "";
  let port = 0;
  let idleSeconds = 30;
  for (let i = 0; i < argv.length; i += 2) {
    const value = argv[i + 1];
    if (value === undefined) usage(`${argv[i]} wants a value`);
    const number = () => {
      const n = Number(value);
      if (!Number.isInteger(n) || n < 0 || n > 65535) usage(`${argv[i]}: not a number 0..65535: ${value}`);
      return n;
    };
    if (argv[i] === "--bridge") bridge = value;
    else if (argv[i] === "--port") port = number();
    else if (argv[i] === "--idle-seconds") idleSeconds = Math.max(1, number());
    else usage(`unknown argument ${argv[i]}`);
  }
  if (!bridge) usage("--bridge is required");
  return { bridge, port, idleSeconds };
}

async function main(): Promise<void> {
  const args = parseArgs(process.argv.slice(2));
  const here = dirname(fileURLToPath(import.meta.url));
  const gateway = new Gateway({
    bridge: { command: args.bridge, env: process.env },
    files: pageFiles(join(here, "../page")),
    secret: makeSecret(),
    port: args.port,
    idleMs: args.idleSeconds * 1000,
    idle: () => process.exit(0),
  });
  let stopping = false;
  const stop = () => {
    if (stopping) return;
    stopping = true;
    void gateway.stop().then(() => process.exit(0));
  };
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
  const address = await gateway.start();
  const state = gateway.holder.state;
  if (state.state === "exited") {
    process.stderr.write(`widget: the bridge did not start (${state.detail})\n`);
    await gateway.stop();
    process.exit(1);
  }
  process.stdout.write(`${address}\n`);
}

main().catch((e: unknown) => {
  process.stderr.write(`widget: ${e instanceof Error ? e.message : String(e)}\n`);
  process.exit(1);
});
