// The package as a front end installs it, by the steps of its README: from a copy of the
// checkout's folder without anything built or installed (so that building it does not replace
// the dist/ the other tests run), `npm ci` builds it on install; a new strict TypeScript project
// made here installs it from the folder and then from the tarball of `npm pack`, compiles the
// README's example with the pinned TypeScript and with the oldest one the README names, and runs
// it against the real bridge. Offline: npm takes everything from its cache, where
// scripts/client.sh --install put the pinned packages.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { cpSync, lstatSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { repository } from "./ajv.js";
import { WAIT, bridgeBinary, fixtureEnv, work } from "./helpers.js";

const run = promisify(execFile);
const client = join(repository, "clients/typescript");
const npmFlags = ["--offline", "--no-audit", "--no-fund", "--loglevel=error"];

async function npm(cwd: string, ...args: string[]): Promise<string> {
  try {
    return (await run("npm", [...args, ...npmFlags], { cwd, maxBuffer: 1 << 24 })).stdout;
  } catch (e) {
    const failed = e as { stderr?: string };
    throw new Error(`npm ${args.join(" ")} in ${cwd} failed:\n${failed.stderr ?? e}`);
  }
}

// The pinned version of a development tool, as the client's lock file holds it.
function pinned(name: string): string {
  const lock = JSON.parse(readFileSync(join(client, "package-lock.json"), "utf8")) as {
    packages: Record<string, { version: string }>;
  };
  return lock.packages[`node_modules/${name}`]!.version;
}

// The fenced TypeScript block under the README's "## Example".
function readmeExample(): string {
  const readme = readFileSync(join(client, "README.md"), "utf8");
  const found = /^## Example\n[\s\S]*?^```ts\n([\s\S]*?)^```$/m.exec(readme);
  assert.ok(found, "the README has an example");
  return found[1]!;
}

// A checkout's copy of what the package is built from: the folder without what installing or
// building it makes, and the protocol documents it takes from docs/.
function checkoutCopy(): string {
  const copy = join(work, "checkout");
  const made = new Set(["node_modules", "dist", "dist-test"]);
  cpSync(client, join(copy, "clients/typescript"), {
    recursive: true,
    filter: (path) => !made.has(basename(path)) && !path.endsWith(".tgz"),
  });
  mkdirSync(join(copy, "docs"));
  for (const name of ["solvarine-bridge.d.ts", "protocol.schema.json"]) {
    cpSync(join(repository, "docs", name), join(copy, "docs", name));
  }
  return join(copy, "clients/typescript");
}

// A new project in strict TypeScript whose program is the README's example. It is compiled with
// the client's own pinned TypeScript, so only @types/node is installed into it.
async function frontEnd(): Promise<string> {
  const app = join(work, "front-end");
  mkdirSync(app);
  writeFileSync(join(app, "package.json"), JSON.stringify({ name: "front-end", private: true, type: "module" }));
  writeFileSync(join(app, "tsconfig.json"), JSON.stringify({
    compilerOptions: {
      target: "ES2022", lib: ["ES2022"], module: "NodeNext", moduleResolution: "NodeNext", types: ["node"],
      strict: true, noUncheckedIndexedAccess: true, exactOptionalPropertyTypes: true,
      verbatimModuleSyntax: true, skipLibCheck: false, outDir: "out",
    },
    include: ["main.ts"],
  }));
  writeFileSync(join(app, "main.ts"), readmeExample());
  await npm(app, "install", "--save-dev", `@types/node@${pinned("@types/node")}`);
  return app;
}

// Compiles the front end with the pinned TypeScript (and with `oldest`, the oldest the README
// names, too), then runs it.
async function compileAndRun(app: string, oldest = false): Promise<string> {
  const compilers = [client, ...(oldest ? [join(client, "oldest-typescript")] : [])];
  for (const tsc of compilers.map((tools) => join(tools, "node_modules/typescript/bin/tsc"))) {
    await run(process.execPath, [tsc, "-p", app]).catch((e: { stdout?: string }) => {
      throw new Error(`${tsc} failed:\n${e.stdout ?? e}`);
    });
  }
  const env = { ...(await fixtureEnv("front-end")), SOLVARINE_BRIDGE: bridgeBinary() };
  return (await run(process.execPath, [join(app, "out/main.js")], { env, timeout: WAIT })).stdout;
}

function assertRan(output: string): void {
  assert.match(output, /^1,250\.5 toman = ۱۲٬۵۰۵ rial$/m, output);  // in the user's language, Persian
  assert.match(output, /^\S+ \S+ 42$/m, output);  // the month's title and its 42 days
}

test("installs from the folder and from npm pack into a new strict project, compiles and runs", { timeout: 10 * WAIT }, async () => {
  const folder = checkoutCopy();
  await npm(folder, "ci");  // builds dist/ on install
  const app = await frontEnd();

  await npm(app, "install", folder);
  assertRan(await compileAndRun(app, true));

  // npm pack would run "prepare" again: the same build, in the same folder, as npm ci's.
  const tarball = (await npm(folder, "pack", "--ignore-scripts")).trim().split("\n").pop()!;
  const { stdout: listing } = await run("tar", ["tzf", join(folder, tarball)]);
  const shipped = listing.trim().split("\n").sort();
  assert.deepEqual(shipped.filter((p) => !p.startsWith("package/dist/")), ["package/README.md", "package/package.json"]);
  // Compiled code, its declarations and the schema: no sources, no tests.
  const dist = shipped.filter((p) => p.startsWith("package/dist/")).map((p) => p.slice("package/dist/".length));
  assert.deepEqual(dist.filter((p) => !/^[a-z-]+(\.d\.ts|\.js|\.schema\.json)$/.test(p) || p.includes("test")), []);
  for (const name of ["index.js", "index.d.ts", "solvarine-bridge.d.ts", "protocol.schema.json"]) assert.ok(dist.includes(name), name);

  await npm(app, "install", join(folder, tarball));
  const installed = join(app, "node_modules/solvarine-bridge-client");
  assert.ok(!lstatSync(installed).isSymbolicLink(), "the tarball's copy, not the folder");
  assert.deepEqual(readdirSync(installed).sort(), ["README.md", "dist", "package.json"]);
  assertRan(await compileAndRun(app));
});
