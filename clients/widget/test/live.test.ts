// The widget against the bridge in normal mode and fake-market: quotes that move and are
// coloured for the movement seconds, the connection going off and on when the stream is cut, a
// history chart, and an announcement opened.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import type { Page } from "playwright-core";
import { bridgePath, cleanup, fakeMarketPath, liveEnv, openWidget, screenshot, startFakeMarket, startGateway, tempDir, type Gateway } from "./harness.js";
import { expectEventually, quoteTexts } from "./widget_page.js";

// Quotes stand still but for one jump of usd-irt 20 s after the market starts (the page is up by
// then); every stream is cut every 30 s; one announcement with an article.
const jumpAfterSeconds = 20;
const announcement = {
  id: "3001",
  title: "توقف کوتاه نرخ‌ها امشب",
  summary: "نرخ‌ها ساعت ۰۲:۰۰ ده دقیقه به‌روز نمی‌شوند.",
  body: "سرویس ساعت ۰۲:۰۰ به وقت تهران به‌روزرسانی می‌شود.\n\nچیز دیگری تغییر نمی‌کند.",
};

describe("widget against the fake market", { skip: bridgePath && fakeMarketPath ? false : "SOLVARINE_BRIDGE or SOLVARINE_FAKE_MARKET is not set" }, () => {
  let page: Page;
  let usdBefore: string;
  let movedAt = 0;
  let marketStart = 0;
  let g: Gateway;
  before(async () => {
    const news = join(tempDir("widget-news-"), "news.json");
    writeFileSync(news, JSON.stringify([announcement]));
    marketStart = Date.now();
    const market = await startFakeMarket(["--tick-ms", "3600000", "--jump", `usd-irt:8:${jumpAfterSeconds}`, "--drop-every", "30", "--announcements", news]);
    g = await startGateway(liveEnv(market));
    page = await openWidget(g);
  });
  after(cleanup);

  const move = async (id: string) => (await quoteTexts(page)).find((q) => q.id === id)?.move ?? null;

  test("quotes arrive with their names, and the stream is up", async () => {
    await expectEventually("connection up", async () => (await page.locator("[data-connection]").getAttribute("data-connection")) === "online");
    await page.locator(".quote[data-asset='usd-irt'] .price").waitFor();
    const quotes = await quoteTexts(page);
    assert.equal(quotes[0]!.name, "دلار آمریکا");
    usdBefore = quotes[0]!.price;
    assert.match(usdBefore, /^[۰-۹٬]+$/);
    assert.ok(Date.now() - marketStart < jumpAfterSeconds * 1000 - 2000, "the page was up before the jump");
  });

  test("a moved quote is coloured with its new price", async () => {
    await expectEventually("usd-irt coloured up", async () => (await move("usd-irt")) === "up", (jumpAfterSeconds + 10) * 1000);
    movedAt = Date.now();
    const usd = (await quoteTexts(page)).find((q) => q.id === "usd-irt")!;
    assert.notEqual(usd.price, usdBefore);
    assert.equal(await move("aed-irt"), null);
    await screenshot(page, "live-fa-moved");
  });

  test("a history chart has the days the service sends", async () => {
    await page.locator(".quote[data-asset='usd-irt'] button").click();
    const dots = page.locator(".chart circle.dot");
    await expectEventually("seven days", async () => (await dots.count()) === 7);
    const dates = await dots.evaluateAll((cs) => cs.map((c) => c.getAttribute("data-date")!));
    for (let i = 1; i < dates.length; i++) assert.equal(Date.parse(dates[i]!) - Date.parse(dates[i - 1]!), 86_400_000, `${dates[i - 1]} → ${dates[i]}`);
    await page.locator(".plot svg").hover({ position: { x: 5, y: 60 } });
    await expectEventually("a value on hover", async () => /[۰-۹]/.test(await page.locator(".readout .price").innerText().catch(() => "")));
    await page.getByRole("button", { name: "۳۰ روز" }).click();
    await expectEventually("thirty days", async () => (await dots.count()) === 30);
    await page.getByRole("button", { name: "بستن نمودار" }).click();
  });

  test("an announcement shows and its article opens", async () => {
    const banner = page.locator(`[data-news='${announcement.id}']`);
    await banner.waitFor({ timeout: 15_000 });
    assert.match(await banner.innerText(), /توقف کوتاه نرخ‌ها امشب/);
    await banner.getByRole("button", { name: "خواندن متن کامل" }).click();
    const dialog = page.locator("dialog.article");
    await dialog.waitFor();
    assert.match(await dialog.innerText(), /چیز دیگری تغییر نمی‌کند/);
    await screenshot(page, "live-fa-article");
    await dialog.getByRole("button", { name: "بستن" }).click();
    await dialog.waitFor({ state: "detached" });
    // The bridge shows each announcement once: a window opened later gets it from the gateway.
    const later = await openWidget(g);
    await later.locator(`[data-news='${announcement.id}']`).waitFor({ timeout: 5000 });
    await later.close();
  });

  test("the connection state goes off when the stream is cut and comes back", async () => {
    const state = () => page.locator("[data-connection]").getAttribute("data-connection");
    await expectEventually("connection off", async () => (await state()) === "offline", 35_000);
    await screenshot(page, "live-fa-offline");
    await expectEventually("connection back", async () => (await state()) === "online", 20_000);
  });

  test("the colouring lasts the movement seconds (30), then goes", async () => {
    // Checked at 25 s, and gone by 30 s (+ the page's one-second tick and a margin).
    const wait = (ms: number) => new Promise((r) => setTimeout(r, Math.max(0, ms)));
    await wait(movedAt + 25_000 - Date.now());
    assert.equal(await move("usd-irt"), "up", "still coloured at 25 s");
    await expectEventually("colouring gone", async () => (await move("usd-irt")) === null, movedAt + 36_000 - Date.now());
  });
});
