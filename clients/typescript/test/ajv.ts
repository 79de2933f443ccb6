// The protocol schema in Ajv, as a strict front end would load it: Ajv's draft 2020-12 build in
// strict mode, with ajv-formats checking "date" and "date-time".
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import type { ValidateFunction } from "ajv";

const require = createRequire(import.meta.url);
// CommonJS packages: their default export, loaded the way Node 18 loads them.
const Ajv2020 = (require("ajv/dist/2020.js") as typeof import("ajv/dist/2020.js")).default;
const addFormats = (require("ajv-formats") as typeof import("ajv-formats")).default;

export const repository = join(dirname(fileURLToPath(import.meta.url)), "../../..");
export const schemaPath = join(repository, "docs/protocol.schema.json");

export interface Contract {
  schema: { $id: string; $defs: Record<string, unknown> };
  command: ValidateFunction;
  output: ValidateFunction;
}

export function loadContract(path = schemaPath): Contract {
  const schema = JSON.parse(readFileSync(path, "utf8")) as Contract["schema"];
  const ajv = new Ajv2020({ strict: true, allErrors: true });
  addFormats(ajv);
  ajv.addSchema(schema);
  const entry = (name: string) => {
    const validate = ajv.getSchema(`${schema.$id}#/$defs/${name}`);
    if (!validate) throw new Error(`the schema has no $defs/${name}`);
    return validate;
  };
  return { schema, command: entry("command"), output: entry("output") };
}

/** Why `value` does not validate, in a few words; "" when it does. */
export function problems(validate: ValidateFunction, value: unknown): string {
  if (validate(value)) return "";
  // anyOf reports every branch; the deepest complaint is the telling one.
  const errors = [...(validate.errors ?? [])].sort((a, b) => b.instancePath.length - a.instancePath.length);
  return errors
    .slice(0, 3)
    .map((e) => `${e.instancePath || "(root)"} ${e.message ?? ""}`)
    .join("; ");
}
