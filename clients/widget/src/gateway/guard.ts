// The gateway's checks. It is a server on the user's own machine that any web page the user
// opens can reach, and a WebSocket is outside the browser's same-origin rules: so an upgrade
// must carry the secret made at launch, and come from the gateway's own origin to its own host.
import { createHash, randomBytes, timingSafeEqual } from "node:crypto";
import type { IncomingMessage } from "node:http";

/** A fresh secret for one launch: 32 random bytes, URL-safe. */
export function makeSecret(): string {
  return randomBytes(32).toString("base64url");
}

/**
 * Whether `given` is the secret. Both sides are hashed first, so the comparison takes the same
 * time whatever the length or the first differing byte of what was sent.
 */
export function secretMatches(given: string | null | undefined, secret: string): boolean {
  if (typeof given !== "string") return false;
  const digest = (text: string) => createHash("sha256").update(text, "utf8").digest();
  return timingSafeEqual(digest(given), digest(secret));
}

/** The one host and origin the gateway answers to. */
export interface Home {
  host: string;    // "127.0.0.1:PORT"
  origin: string;  // "http://127.0.0.1:PORT"
}

export function homeOf(port: number): Home {
  const host = `127.0.0.1:${port}`;
  return { host, origin: `http://${host}` };
}

/** The path of the one WebSocket. */
export const socketPath = "/bridge";

export type Refusal = { status: number; reason: string };

/**
 * Why a plain request is refused, or null. A foreign Host is how a page of another site reaches
 * a local server after re-binding its own name to 127.0.0.1: nothing is served to it.
 */
export function checkRequest(req: IncomingMessage, home: Home): Refusal | null {
  if (req.headers.host !== home.host) return { status: 421, reason: "wrong host" };
  if (req.method !== "GET" && req.method !== "HEAD") return { status: 405, reason: "method not allowed" };
  return null;
}

/** Why a WebSocket upgrade is refused, or null: path, Host, Origin and secret must all be right. */
export function checkUpgrade(req: IncomingMessage, home: Home, secret: string): Refusal | null {
  const url = new URL(req.url ?? "/", home.origin);
  if (url.pathname !== socketPath) return { status: 404, reason: "not found" };
  if (req.headers.host !== home.host) return { status: 421, reason: "wrong host" };
  if (req.headers.origin !== home.origin) return { status: 403, reason: "wrong origin" };
  if (!secretMatches(url.searchParams.get("secret"), secret)) return { status: 403, reason: "wrong secret" };
  return null;
}

/**
 * Headers of everything served. The policy lets the page load its own script, styles and fonts
 * and open its own WebSocket, and nothing else: no inline script, no other origin, no frames.
 */
export function securityHeaders(home: Home): Record<string, string> {
  const policy = [
    "default-src 'none'",
    "script-src 'self'",
    "style-src 'self'",
    "font-src 'self'",
    "img-src 'self'",
    `connect-src ws://${home.host}`,
    "base-uri 'none'",
    "form-action 'none'",
    "frame-ancestors 'none'",
  ].join("; ");
  return {
    "Content-Security-Policy": policy,
    "X-Content-Type-Options": "nosniff",
    "Referrer-Policy": "no-referrer",
    "Cross-Origin-Opener-Policy": "same-origin",
    "Cross-Origin-Resource-Policy": "same-origin",
    "Cache-Control": "no-store",
  };
}
