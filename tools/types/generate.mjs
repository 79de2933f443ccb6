// Prints the TypeScript declarations of the line protocol: one exported type for every $defs
// entry of the schema, named after its key (catalogItem -> CatalogItem), with the schema's
// descriptions as doc comments, then the helpers a generic client needs. Run through
// scripts/gen-types.sh.
//
// json-schema-to-typescript makes the plain declarations; what it cannot express is done after
// it, from the schema itself and never by hand-written types, so that a schema change reaches
// every declaration:
// - a union of known strings and a string pattern (asset ids, error messages) stays a union of
//   literals: a pattern with literal text becomes a template literal type, a pattern without any
//   becomes (string & {}), which accepts every string without swallowing the literals an editor
//   offers;
// - a string entry whose pattern has literal text (dates, times, colours) becomes a template
//   literal type;
// - an object with no properties at all (noParams) becomes Record<string, never>, which refuses
//   42 where {} would take it;
// - the method and event helpers (ParamsOf, ResultOf, ParamsArgs, CommandFor, EventName, ...).
// Keywords of its own in the schema (tsType) would be no way out: strict validators refuse
// unknown keywords.
import { readFileSync } from 'node:fs';
import { compile } from 'json-schema-to-typescript';

const rootName = 'ProtocolDefinitions';

// Declarations whose key would shadow a global of the DOM or of Node (Event).
const renamed = { event: 'BridgeEvent' };

const schema = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const defs = schema.$defs;

const typeName = (key) => renamed[key] ?? key.charAt(0).toUpperCase() + key.slice(1);
const refKey = (ref) => {
  const prefix = '#/$defs/';
  if (!ref.startsWith(prefix)) throw new Error(`unexpected reference ${ref}`);
  return ref.slice(prefix.length);
};

// The generator declares the types its root reaches, plus the root itself. The schema's root is
// a bare $ref, which it cannot start from, and a few entries (methods, events, line) are reached
// from no line; so it is handed a root that names every entry, and that root's declaration is
// dropped.
const generatorDefs = structuredClone(defs);
for (const [key, name] of Object.entries(renamed)) generatorDefs[key].title = name;
const root = {
  type: 'object',
  additionalProperties: false,
  properties: Object.fromEntries(Object.keys(defs).map((key) => [key, { $ref: `#/$defs/${key}` }])),
  $defs: generatorDefs,
};

const banner = `/**
 * The solvarine-bridge line protocol, generated from docs/protocol.schema.json by
 * scripts/gen-types.sh. Do not edit: change the schema and run the script again.
 *
 * Output is every line the bridge writes, Command every line the front end sends,
 * Methods[M]["params"] / Methods[M]["result"] (ParamsOf<M>, ResultOf<M>) the params and result
 * of each method, Events[E] the payload of each event, and ErrorMessage every error a response
 * can carry.
 */`;

let ts = await compile(root, rootName, {
  bannerComment: banner,
  additionalProperties: false,
  ignoreMinAndMaxItems: true,
  style: { printWidth: 100, singleQuote: false },
});

const rootDeclaration = new RegExp(`^export interface ${rootName} \\{\\n(?:.*\\n)*?\\}\\n`, 'm');
ts = replaceOnce(ts, rootDeclaration, '', `the declaration of ${rootName}`);

// --- open unions -----------------------------------------------------------------------------

const isEnum = (s) => Array.isArray(s.enum) || 'const' in s;
const isOpenString = (s) => s.type === 'string' && !('enum' in s) && !('const' in s);

function literalUnion(s) {
  const values = 'const' in s ? [s.const] : s.enum;
  return values.map((v) => JSON.stringify(v)).join(' | ');
}

// A template literal type for what `pattern` matches, as near as a template can say it: literal
// text stays, a group of literal alternatives becomes a union, a run of ASCII digits that cannot
// be empty becomes ${number} (which takes every such run), anything else becomes ${string}
// (which may match more than the pattern, never less). Null when no literal text is left.
function templateOf(pattern) {
  if (!pattern.startsWith('^') || !pattern.endsWith('$')) {
    throw new Error(`pattern ${pattern}: only anchored patterns are turned into types`);
  }
  const src = pattern.slice(1, -1);
  const parts = [];
  const literal = (text) => /^(?:[^\\^$.|?*+()[\]{}]|\\[^a-zA-Z0-9])*$/.test(text);
  // Digits, classes of digits and digit ranges, each at least once: never an empty run.
  const digits = (text) =>
    /^(?:(?:[0-9]|\\d|\[(?:[0-9](?:-[0-9])?)+\])(?:\+|\{[1-9][0-9]*(?:,[0-9]*)?\})?)+$/.test(text);
  const unescape = (text) => text.replace(/\\(.)/g, '$1');
  let i = 0;
  while (i < src.length) {
    let atom;
    const c = src[i];
    if (c === '\\') {
      const next = src[i + 1];
      atom = next === 'd' ? { digits: true } : /[a-zA-Z0-9]/.test(next) ? { any: true } : { text: next };
      i += 2;
    } else if (c === '(') {
      let depth = 0;
      let j = i;
      for (; j < src.length; ++j) {
        if (src[j] === '\\') ++j;
        else if (src[j] === '(') ++depth;
        else if (src[j] === ')' && --depth === 0) break;
      }
      const alternatives = src.slice(i + 1, j).split('|');
      if (alternatives.every(literal)) atom = { union: alternatives.map(unescape) };
      else atom = alternatives.every(digits) ? { digits: true } : { any: true };
      i = j + 1;
    } else if (c === '[') {
      let j = i + 1;
      while (src[j] !== ']') j += src[j] === '\\' ? 2 : 1;
      atom = digits(src.slice(i, j + 1)) ? { digits: true } : { any: true };
      i = j + 1;
    } else if (c === '|') {
      throw new Error(`pattern ${pattern}: an alternation outside a group`);
    } else {
      atom = c === '.' ? { any: true } : { text: c };
      i += 1;
    }
    const quantifier = /^(?:[*+?]|\{\d+(?:,\d*)?\})\??/.exec(src.slice(i));
    if (quantifier) {
      // Repeated digits stay digits unless the quantifier lets the run be empty.
      atom = atom.digits && /^(?:\+|\{[1-9])/.test(quantifier[0]) ? { digits: true } : { any: true };
      i += quantifier[0].length;
    }
    const last = parts[parts.length - 1];
    if (atom.text !== undefined && last?.text !== undefined) last.text += atom.text;
    else if ((atom.any || atom.digits) && (last?.any || last?.digits)) {
      // Two runs side by side: digits stay digits only beside digits.
      if (!(atom.digits && last.digits)) parts[parts.length - 1] = { any: true };
    } else parts.push(atom);
  }
  if (!parts.some((p) => p.text !== undefined || p.union)) return null;
  const escape = (text) => text.replace(/[`\\]|\$\{/g, (m) => '\\' + m);
  const rendered = parts.map((p) => {
    if (p.any) return '${string}';
    if (p.digits) return '${number}';
    if (p.union) return '${' + p.union.map((u) => JSON.stringify(u)).join(' | ') + '}';
    return escape(p.text);
  });
  return '`' + rendered.join('') + '`';
}

function openMember(s) {
  if (s.$ref) return typeName(refKey(s.$ref));
  if (isEnum(s)) return literalUnion(s);
  if (isOpenString(s)) return (s.pattern && templateOf(s.pattern)) || '(string & {})';
  throw new Error(`cannot type a union member ${JSON.stringify(s).slice(0, 100)}`);
}

const declaration = (name) =>
  new RegExp(`^export type ${name} =[\\s\\S]*?;\\n(?=\\/\\*\\*|export |$)`, 'm');

for (const [key, def] of Object.entries(defs)) {
  const members = def.anyOf;
  if (!members || !members.some(isOpenString)) continue;
  if (!members.some((m) => isEnum(m) || (m.$ref && isEnum(defs[refKey(m.$ref)])))) continue;
  const name = typeName(key);
  // Each member on a line of its own, under the member's description where it has one.
  const union = members
    .map((m) => {
      const said = m.description ? `\n  // ${m.description}` : '';
      const alternatives = openMember(m).split(/ \| (?![^{]*\})/);
      return said + alternatives.map((a) => `\n  | ${a}`).join('');
    })
    .join('');
  ts = replaceOnce(ts, declaration(name), `export type ${name} =${union};\n`, `the type ${name}`);
}

// --- strings with a pattern ---------------------------------------------------------------------

// A string entry whose pattern has literal text (dates, clock times, colours) becomes its template
// literal type, so that "2024/03/20" is refused where an IsoDate goes; one without (digits only)
// stays a string.
for (const [key, def] of Object.entries(defs)) {
  if (!isOpenString(def) || !def.pattern) continue;
  const template = templateOf(def.pattern);
  if (!template) continue;
  const name = typeName(key);
  ts = replaceOnce(ts, new RegExp(`^export type ${name} = string;\\n`, 'm'),
                   `export type ${name} = ${template};\n`, `the type ${name}`);
}

// --- objects without properties ----------------------------------------------------------------

for (const [key, def] of Object.entries(defs)) {
  if (def.type !== 'object' || def.properties || def.additionalProperties !== false) continue;
  const name = typeName(key);
  ts = replaceOnce(ts, new RegExp(`^export interface ${name} \\{\\}\\n`, 'm'),
                   `export type ${name} = Record<string, never>;\n`, `the interface ${name}`);
}

// --- helpers -----------------------------------------------------------------------------------

// Each method's command entry, found through $defs/command.
const commandOf = {};
for (const member of defs.command.anyOf) {
  const def = defs[refKey(member.$ref)];
  commandOf[def.properties.method.const] = def;
}
const methods = Object.keys(defs.methods.properties);
const paramsRef = (m) => defs.methods.properties[m].properties.params.$ref;
const withoutParams = methods.filter((m) => defs[refKey(paramsRef(m))] === defs.noParams);
const optionalParams = methods.filter(
  (m) => !withoutParams.includes(m) && !commandOf[m].required.includes('params'));
const names = (list) => list.map((m) => JSON.stringify(m)).join(' | ') || 'never';

ts += `
/**
 * The name of a method.
 */
export type MethodName = keyof Methods;
/**
 * The params of method M.
 */
export type ParamsOf<M extends MethodName> = Methods[M]["params"];
/**
 * The result of method M: the "data" of its success response.
 */
export type ResultOf<M extends MethodName> = Methods[M]["result"];
/**
 * The methods that take no params.
 */
export type MethodWithoutParams = ${names(withoutParams)};
/**
 * The methods whose params may be left out, meaning {}.
 */
export type MethodWithOptionalParams = ${names(optionalParams)};
/**
 * The params argument of a generic call(method, ...params): none for a method without params,
 * optional where its command may leave them out, required otherwise.
 */
export type ParamsArgs<M extends MethodName> = M extends MethodWithoutParams
  ? []
  : M extends MethodWithOptionalParams
    ? [params?: ParamsOf<M>]
    : [params: ParamsOf<M>];
/**
 * A command of method M as a generic call(method, ...params) builds it: every command of that
 * method is one. Whether params may be left out is ParamsArgs<M>'s to say.
 */
export interface CommandFor<M extends MethodName> {
  id: RequestId;
  method: M;
  params?: ParamsOf<M>;
}
/**
 * The name of an event.
 */
export type EventName = keyof Events;
/**
 * The line of event E: {"data": Events[E], "event": E}.
 */
export type EventFor<E extends EventName> = Extract<BridgeEvent, { event: E }>;
`;

process.stdout.write(ts);

function replaceOnce(text, pattern, replacement, what) {
  const found = text.match(new RegExp(pattern.source, pattern.flags + 'g'));
  if (!found || found.length !== 1) throw new Error(`expected one match for ${what}, found ${found ? found.length : 0}`);
  return text.replace(pattern, replacement);
}
