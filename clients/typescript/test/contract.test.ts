// The contract as a strict front end meets it: the schema compiles in Ajv's strict mode with
// formats, every example line validates (the refused ones do not), and the generated
// declarations shadow no global of the DOM or of Node.
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { test } from "node:test";
import { loadContract, problems, repository, schemaPath } from "./ajv.js";

const require = createRequire(import.meta.url);
const Ajv2020 = (require("ajv/dist/2020.js") as typeof import("ajv/dist/2020.js")).default;
const addFormats = (require("ajv-formats") as typeof import("ajv-formats")).default;
const ts = require("typescript") as typeof import("typescript");

test("the schema compiles in Ajv's strict mode, every entry, without a warning", () => {
  const schema = JSON.parse(readFileSync(schemaPath, "utf8")) as { $id: string; $defs: object };
  const complaints: unknown[] = [];
  const logger = { log() {}, warn: (...m: unknown[]) => complaints.push(m), error: (...m: unknown[]) => complaints.push(m) };
  const ajv = new Ajv2020({ strict: true, logger });
  addFormats(ajv);
  ajv.compile(schema);
  for (const name of Object.keys(schema.$defs)) {
    assert.ok(ajv.getSchema(`${schema.$id}#/$defs/${name}`), name);
  }
  assert.deepEqual(complaints, []);
});

test("every example line validates, and the lines marked refused do not", () => {
  const contract = loadContract();
  const directory = join(repository, "docs/examples");
  let checked = 0;
  for (const name of readdirSync(directory).filter((n) => n.endsWith(".txt"))) {
    readFileSync(join(directory, name), "utf8")
      .split("\n")
      .forEach((text, index) => {
        const marker = text.slice(0, 2);
        if (!["→ ", "↛ ", "← "].includes(marker)) return;
        checked += 1;
        const validate = marker === "← " ? contract.output : contract.command;
        const why = problems(validate, JSON.parse(text.slice(2)));
        const where = `${name}:${index + 1}`;
        if (marker === "↛ ") assert.notEqual(why, "", `${where} is marked refused but validates`);
        else assert.equal(why, "", where);
      });
  }
  assert.ok(checked > 50, `only ${checked} example lines`);
});

test("formats are checked: a day that does not exist is refused", () => {
  const contract = loadContract();
  const month = { date: "2025-02-30" };
  assert.notEqual(problems(contract.command, { id: 1, method: "calendar", params: month }), "");
  const conversion = { data: { amount: "1", observed_at: "2026-02-29T10:00:00Z", stale: false }, id: 2 };
  assert.notEqual(problems(contract.output, conversion), "");
  conversion.data.observed_at = "2028-02-29T10:00:00+03:30";
  assert.equal(problems(contract.output, conversion), "");
});

test("the declarations shadow no global of the DOM or of Node", () => {
  const declarations = join(repository, "docs/solvarine-bridge.d.ts");
  const text = readFileSync(declarations, "utf8");
  const names = [...text.matchAll(/^export (?:type|interface) (\w+)/gm)].map((m) => m[1]!);
  assert.ok(names.length > 50);
  // Each name used where no import brings it in: a name that still resolves is a global.
  const probe = names.map((n, i) => `type Probe${i} = ${n}${/^(CommandFor|ParamsOf|ResultOf|ParamsArgs|EventFor)$/.test(n) ? "<never>" : ""};`).join("\n");
  const file = "/probe.ts";
  const options: import("typescript").CompilerOptions = {
    lib: ["lib.es2022.d.ts", "lib.dom.d.ts"],
    types: ["node"],
    typeRoots: [join(repository, "clients/typescript/node_modules/@types")],
    noEmit: true,
    skipLibCheck: true,
  };
  const host = ts.createCompilerHost(options);
  const read = host.getSourceFile.bind(host);
  host.getSourceFile = (path, version) => (path === file ? ts.createSourceFile(file, probe, version) : read(path, version));
  const program = ts.createProgram([file], options, host);
  // 2304 "cannot find name", 2552 the same with a suggestion.
  const unresolved = new Set(
    program
      .getSemanticDiagnostics(program.getSourceFile(file))
      .filter((d) => d.code === 2304 || d.code === 2552)
      .map((d) => /'(\w+)'/.exec(ts.flattenDiagnosticMessageText(d.messageText, "\n"))?.[1]),
  );
  assert.deepEqual(names.filter((n) => !unresolved.has(n)), []);
});
