// The widget in a real browser against the bridge in fixture mode: the first screen in Persian,
// English after a language change, themes, the converter, the month view, reminders, the prayer
// city, a bridge that ends; accessibility and keyboard reach in both languages; screenshots.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import type { Page } from "playwright-core";
import { bridgeOf, bridgePath, cleanup, launchBrowser, outputDir, screenshot, seriousViolations, startGateway, widgetSize, type Gateway } from "./harness.js";
import { choose, expectEventually, quoteTexts, showTab, unreachable } from "./widget_page.js";

const persianDigit = /[۰-۹]/;
const latinDigit = /[0-9]/;
const tabs = ["quotes", "converter", "calendar", "reminders", "settings"];

/** axe-core and the Tab key on every tab of the page as it stands. */
async function everyTab(page: Page): Promise<void> {
    for (const tab of tabs) {
      await showTab(page, tab);
      if (tab === "calendar") await page.locator(".grid").waitFor();
      assert.deepEqual(await seriousViolations(page), [], `axe, ${tab}`);
      assert.deepEqual(await unreachable(page), [], `keyboard, ${tab}`);
      // axe leaves a repeated id to a person's review; labels and headings found by id need one each.
      const repeated = await page.evaluate(() => {
        const ids = [...document.querySelectorAll("[id]")].map((el) => el.id);
        return ids.filter((id, i) => ids.indexOf(id) !== i);
      });
      assert.deepEqual(repeated, [], `repeated ids, ${tab}`);
    }
}

describe("widget in fixture mode", { skip: bridgePath ? false : "SOLVARINE_BRIDGE is not set" }, () => {
  let g: Gateway;
  let page: Page;
  before(async () => {
    // The browser is up first, so the figure below counts from the bridge's "ready" to the
    // drawn screen, as when the desktop shell opens its window on the address.
    const browser = await launchBrowser();
    page = await (await browser.newContext({ viewport: widgetSize, reducedMotion: "reduce" })).newPage();
    page.on("pageerror", (e) => process.stderr.write(`page error: ${e.message}\n`));
    g = await startGateway({ SOLVARINE_TEST_FIXTURE: "1" });
    await page.goto(g.url);
    await page.locator(".quote .price").first().waitFor();
  });
  after(cleanup);

  test("first screen: Persian, right to left, Persian digits, drawn soon after ready", async () => {
    const root = await page.evaluate(() => {
      const html = document.documentElement;
      const at = (name: string) => Math.round(performance.getEntriesByName(name)[0]?.startTime ?? NaN);
      const steps = { script: at(`${location.origin}/app.js`), socket: at("widget:socket-open"), snapshot: at("widget:snapshot") };
      return { lang: html.lang, dir: html.dir, firstScreen: html.dataset.firstScreen, readyAt: html.dataset.readyAt, loadStart: performance.timeOrigin, steps };
    });
    assert.equal(root.lang, "fa");
    assert.equal(root.dir, "rtl");
    const quotes = await quoteTexts(page);
    assert.deepEqual(quotes.map((q) => q.id), ["usd-irt", "aed-irt", "gold-18k", "coin-emami"]);
    assert.equal(quotes[0]!.name, "دلار آمریکا");  // fixture quotes carry no names: the catalogue's
    assert.equal(quotes[0]!.price, "۱۰۰٬۰۰۰");
    assert.equal(quotes[3]!.price, "۲۵۰٬۰۰۰");
    const dateLine = await page.locator("[data-date-line]").innerText();
    assert.match(dateLine, persianDigit);
    assert.doesNotMatch(dateLine, latinDigit);
    assert.equal(await page.locator("[data-connection]").getAttribute("data-connection"), "sample");
    // The name sits on the right of the price in a right-to-left row.
    const name = await page.locator(".quote .quote-name").first().boundingBox();
    const price = await page.locator(".quote .quote-price").first().boundingBox();
    assert.ok(name!.x > price!.x, "name right of price");
    // The figure, not a check: from the bridge's "ready" to the first screen drawn, and how much
    // of it passed before the browser began to load the page.
    const ms = Number(root.firstScreen) - Number(root.readyAt);
    const beforeLoad = Math.round(root.loadStart - Number(root.readyAt));
    mkdirSync(outputDir, { recursive: true });
    writeFileSync(join(outputDir, "first-screen.json"), JSON.stringify({ ms, beforeLoad, stepsAfterLoad: root.steps, readyAt: Number(root.readyAt), drawnAt: Number(root.firstScreen) }) + "\n");
    process.stdout.write(`# first screen drawn ${ms} ms after the bridge's ready (${beforeLoad} ms of it before the page began to load; then ${JSON.stringify(root.steps)})\n`);
    await screenshot(page, "fa-pearl");
  });

  test("accessibility in Persian: no serious or critical finding, every control reachable by keyboard", () => everyTab(page));

  test("the converter's toman to rial row, with Persian digits typed; an error where the user acted", async () => {
    await showTab(page, "converter");
    await page.getByLabel("مقدار").fill("۱۲۵");
    await page.locator("select[name='from']").selectOption("irt");
    await page.locator("select[name='to']").selectOption("irr");
    await page.getByRole("button", { name: "تبدیل", exact: true }).click();
    await assert.doesNotReject(page.locator(".result .amount").filter({ hasText: "۱٬۲۵۰" }).waitFor());
    assert.equal(await page.locator(".result").innerText().then((t) => t.includes("بدون نیاز به نرخ")), true);
    // Dollars need a quote from the service, which fixture mode cannot reach.
    await page.locator("select[name='from']").selectOption("usd-irt");
    await page.getByRole("button", { name: "تبدیل", exact: true }).click();
    const problem = page.locator("form.converter .problem");
    await problem.waitFor();
    assert.match(await problem.innerText(), /به سرویس بازار دسترسی نیست/);
  });

  test("month view: today marked, next and previous month", async () => {
    await showTab(page, "calendar");
    const title = page.locator("#calendar-title");
    await page.locator(".grid td[aria-current='date']").waitFor();
    const first = await title.innerText();
    assert.match(first, persianDigit);
    await page.getByRole("button", { name: "ماه بعد" }).click();
    await expectEventually("next month's title", async () => (await title.innerText()) !== first);
    assert.equal(await page.locator(".grid td[aria-current='date']").count(), 0);
    await page.getByRole("button", { name: "ماه قبل" }).click();
    await expectEventually("back to this month", async () => (await title.innerText()) === first);
    assert.equal(await page.locator(".grid td[aria-current='date']").count(), 1);
    assert.equal(await page.locator(".grid td").count(), 42);
  });

  test("a reminder added, listed and deleted", async () => {
    await showTab(page, "reminders");
    const form = page.locator("form[aria-labelledby='add-reminder']");
    // A title of blanks: the bridge refuses it, and the form says so in its place.
    await form.getByLabel("عنوان").fill("   ");
    await form.getByRole("button", { name: "ذخیره" }).click();
    await form.locator(".problem").waitFor();
    await form.getByLabel("عنوان").fill("تماس با بانک");
    await form.getByLabel("تاریخ").fill("2030-03-21");
    await form.getByLabel("ساعت (تهران)").fill("09:05");
    await form.getByLabel("دفعات").fill("۲");
    await form.getByRole("button", { name: "ذخیره" }).click();
    const item = page.locator(".reminder").filter({ hasText: "تماس با بانک" });
    await item.waitFor();
    assert.match(await item.innerText(), /۰۹:۰۵/);
    assert.equal(await form.locator(".problem").count(), 0);
    await item.getByRole("button", { name: "حذف «تماس با بانک»" }).click();
    await item.waitFor({ state: "detached" });
    assert.equal(await page.locator(".reminder").count(), 0);
  });

  test("another prayer city changes the prayer times", async () => {
    await showTab(page, "calendar");
    const times = () => page.locator(".prayer dd").allInnerTexts();
    await page.locator(".prayer dd").first().waitFor();
    const tehran = await times();
    await showTab(page, "settings");
    await page.getByLabel("جستجوی شهر").fill("Chabahar");
    await page.locator("[data-city='1161724']").click();
    await expectEventually("the city in the legend", async () => (await page.locator(".city legend").innerText()).includes("چاه بهار"));
    await showTab(page, "calendar");
    await expectEventually("Chabahar's times", async () => JSON.stringify(await times()) !== JSON.stringify(tehran));
    assert.match((await page.locator("#prayers-title").innerText()), /چاه بهار/);
  });

  test("a theme changes the page's colours", async () => {
    await showTab(page, "quotes");
    const colours = () => page.evaluate(() => ({ bg: getComputedStyle(document.body).backgroundColor, text: getComputedStyle(document.body).color }));
    const before = await colours();
    await showTab(page, "settings");
    await page.locator("input[name='theme'][value='midnight']").click();
    await expectEventually("midnight's background", async () => (await colours()).bg === "rgb(15, 20, 36)");
    assert.notDeepEqual(await colours(), before);
    await showTab(page, "quotes");
    await screenshot(page, "fa-midnight");
    assert.deepEqual(await seriousViolations(page), [], "axe, midnight");
  });

  test("English after a language change: left to right, English names and digits", async () => {
    await showTab(page, "settings");
    await choose(page, "language", "en");
    await expectEventually("the page in English", async () => (await page.evaluate(() => document.documentElement.dir)) === "ltr");
    assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
    await showTab(page, "quotes");
    const quotes = await quoteTexts(page);
    assert.equal(quotes[0]!.name, "US Dollar");
    assert.equal(quotes[0]!.price, "100,000");
    assert.doesNotMatch(await page.locator("[data-date-line]").innerText(), persianDigit);
    const name = await page.locator(".quote .quote-name").first().boundingBox();
    const price = await page.locator(".quote .quote-price").first().boundingBox();
    assert.ok(name!.x < price!.x, "name left of price");
    await screenshot(page, "en-midnight");
    await showTab(page, "settings");
    await page.locator("input[name='theme'][value='pearl']").click();
    await expectEventually("pearl again", async () => (await page.evaluate(() => getComputedStyle(document.body).backgroundColor)) === "rgb(244, 241, 234)");
    await showTab(page, "quotes");
    await screenshot(page, "en-pearl");
  });

  test("accessibility in English: no serious or critical finding, every control reachable by keyboard", () => everyTab(page));

  test("another site's page cannot open the socket even with the secret; the page runs no inline script", async () => {
    // A page of another origin (a server on another loopback port) that knows the secret.
    const other = createServer((_req, res) => res.end("<!doctype html><title>other</title>"));
    await new Promise<void>((resolve) => other.listen(0, "127.0.0.1", resolve));
    const port = (other.address() as AddressInfo).port;
    const foreign = await page.context().newPage();
    await foreign.goto(`http://127.0.0.1:${port}/`);
    const outcome = await foreign.evaluate((address) => new Promise<string>((resolve) => {
      const ws = new WebSocket(address);
      ws.onopen = () => resolve("open");
      ws.onclose = () => resolve("refused");
    }), `ws://127.0.0.1:${g.port}/bridge?secret=${g.secret}`);
    assert.equal(outcome, "refused");
    await foreign.close();
    other.close();
    // On the widget's own page, text that became a script (as an injected one would) does not run.
    // An allowed inline script would have run when it was inserted.
    const ran = await page.evaluate(() => {
      const script = document.createElement("script");
      script.textContent = "window.injected = true";
      document.head.append(script);
      return (window as unknown as { injected?: boolean }).injected === true;
    });
    assert.equal(ran, false);
  });

  test("a bridge that ends shows why and starts again from the page", async () => {
    const bridge = bridgeOf(g);
    process.kill(bridge, "SIGKILL");
    const notice = page.locator("[data-host='exited']");
    await notice.waitFor();
    assert.match(await notice.innerText(), /The bridge has stopped/);
    await page.getByRole("button", { name: "Start it again" }).click();
    await notice.waitFor({ state: "detached" });
    await showTab(page, "quotes");
    await page.locator(".quote .price").first().waitFor();
    assert.notEqual(bridgeOf(g), bridge);
  });
});

