// What the widget's tests start: the gateway (which starts the bridge), fake-market, and
// Debian's Chromium driven by playwright-core. Everything started is stopped by `cleanup`.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium, type Browser, type Page } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const widgetRoot = join(here, "../..");

export const bridgePath = process.env.SOLVARINE_BRIDGE ?? "";
export const fakeMarketPath = process.env.SOLVARINE_FAKE_MARKET ?? "";
export const chromiumPath = process.env.CHROMIUM ?? "/usr/bin/chromium";
/** Where screenshots and figures go (the test tree's output folder). */
export const outputDir = process.env.WIDGET_TEST_OUTPUT ?? join(widgetRoot, "dist/test-output");

/** The widget's window size: what the desktop shell opens, and what the screenshots show. */
export const widgetSize = { width: 420, height: 640 };

const cleanups: (() => Promise<void> | void)[] = [];
export async function cleanup(): Promise<void> {
  for (const c of cleanups.splice(0).reverse()) await c();
}

export function tempDir(prefix: string): string {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

/** The first line a child writes on standard output, within `ms`. */
function firstLine(child: ChildProcess, what: string, ms = 30_000): Promise<string> {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout! });
    let stderr = "";
    child.stderr?.on("data", (d) => (stderr += String(d)));
    const timer = setTimeout(() => reject(new Error(`${what}: no first line within ${ms} ms; stderr: ${stderr}`)), ms);
    lines.once("line", (line) => {
      clearTimeout(timer);
      resolve(line);
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`${what} ended (status ${code}) before its first line; stderr: ${stderr}`));
    });
  });
}

function stopChild(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
    child.once("exit", () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill("SIGTERM");
  });
}

export interface Gateway {
  url: string;
  origin: string;
  port: number;
  secret: string;
  child: ChildProcess;
  dataDir: string;
  /** When the gateway started, in ms since the epoch. */
  startedAt: number;
}

/** Starts the gateway (and with it the bridge) with the given environment on top of a fresh data directory. */
export async function startGateway(env: Record<string, string>, args: string[] = []): Promise<Gateway> {
  const dataDir = tempDir("widget-data-");
  const startedAt = Date.now();
  const child = spawn(process.execPath, [join(widgetRoot, "dist/gateway/main.js"), "--bridge", bridgePath, ...args], {
    env: { ...process.env, SOLVARINE_DATA_DIR: dataDir, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  cleanups.push(() => stopChild(child));
  const url = await firstLine(child, "gateway");
  const parsed = new URL(url);
  return { url, origin: parsed.origin, port: Number(parsed.port), secret: parsed.hash.slice(1), child, dataDir, startedAt };
}

/** The bridge's process id: the gateway's one child. */
export function bridgeOf(g: Gateway): number {
  const pid = g.child.pid!;
  const kids = readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean);
  if (kids.length !== 1) throw new Error(`the gateway has ${kids.length} children`);
  return Number(kids[0]);
}

export interface FakeMarket {
  host: string;
  ca: string;
  child: ChildProcess;
}

export async function startFakeMarket(args: string[]): Promise<FakeMarket> {
  const pki = tempDir("widget-pki-");
  const child = spawn(fakeMarketPath, ["--port", "0", "--pki-dir", pki, ...args], { stdio: ["ignore", "pipe", "pipe"] });
  cleanups.push(() => stopChild(child));
  const line = await firstLine(child, "fake-market");
  const m = /^fake-market: serving https:\/\/(\S+) \(use SSL_CERT_FILE=(.+)\)$/.exec(line);
  if (!m) throw new Error(`fake-market said: ${line}`);
  return { host: m[1]!, ca: m[2]!, child };
}

/** The environment that points the bridge at a fake-market in normal mode. */
export function liveEnv(market: FakeMarket): Record<string, string> {
  return { SOLVARINE_SERVICE_HOST: market.host, SSL_CERT_FILE: market.ca, SOLVARINE_TEST_FIXTURE: "0" };
}

let browser: Browser | undefined;

/** Debian's Chromium, headless, with the flags this machine's closed network and root need. */
export async function launchBrowser(): Promise<Browser> {
  if (browser) return browser;
  browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--font-render-hinting=none",
    ],
  });
  cleanups.push(async () => {
    await browser?.close();
    browser = undefined;
  });
  return browser;
}

/** A new page of the widget's size, opened at the gateway's address; waits for the quotes. */
export async function openWidget(gateway: Gateway): Promise<Page> {
  const b = await launchBrowser();
  const context = await b.newContext({ viewport: widgetSize, reducedMotion: "reduce" });
  const page = await context.newPage();
  page.on("pageerror", (e) => process.stderr.write(`page error: ${e.message}\n`));
  await page.goto(gateway.url);
  await page.locator(".quotes").waitFor();
  return page;
}

export async function screenshot(page: Page, name: string): Promise<string> {
  mkdirSync(outputDir, { recursive: true });
  const path = join(outputDir, `${name}.png`);
  await page.screenshot({ path });
  return path;
}

/** axe-core run inside the page; returns the violations of impact serious or critical. */
export async function seriousViolations(page: Page): Promise<{ id: string; impact: string; help: string; nodes: string[] }[]> {
  // Evaluated through the browser's debugging protocol, which the page's policy does not govern.
  const source = readFileSync(join(widgetRoot, "node_modules/axe-core/axe.min.js"), "utf8");
  await page.evaluate(source);
  return page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run: (c: Document, o: object) => Promise<{ violations: { id: string; impact: string; help: string; nodes: { target: string[] }[] }[] }> } }).axe;
    const result = await axe.run(document, { resultTypes: ["violations"] });
    return result.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => ({ id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.map((n) => n.target.join(" ")) }));
  });
}

export function need(...paths: [string, string][]): string | undefined {
  for (const [name, path] of paths) if (!path) return `${name} is not set`;
  return undefined;
}
