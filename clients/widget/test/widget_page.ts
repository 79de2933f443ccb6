// Steps and readings on the widget's page shared by the browser tests.
import assert from "node:assert/strict";
import type { Page } from "playwright-core";

export async function showTab(page: Page, tab: string): Promise<void> {
  await page.locator(`[data-tab="${tab}"]`).click();
  await page.locator(`[data-page="${tab}"]`).waitFor();
}

/** Picks an option of a select of the settings (the page sends it to the bridge at once). */
export async function choose(page: Page, setting: string, value: string): Promise<void> {
  await page.locator(`select[name='${setting}']`).selectOption(value);
}

export async function quoteTexts(page: Page): Promise<{ id: string; name: string; price: string; move: string | null }[]> {
  return page.locator(".quote").evaluateAll((items) =>
    items.map((li) => ({
      id: li.getAttribute("data-asset") ?? "",
      name: li.querySelector(".quote-name")?.firstChild?.textContent ?? "",
      price: li.querySelector(".price")?.textContent ?? "",
      move: li.getAttribute("data-move"),
    })),
  );
}

/**
 * Tabs through the page from the top and returns the controls that were never reached: every
 * visible, enabled button, field, link and focusable element must be (of a group of radio
 * buttons, one: the arrow keys move within it).
 */
export async function unreachable(page: Page): Promise<string[]> {
  const count = await page.evaluate(() => {
    const selector = "button, input, select, textarea, a[href], [tabindex]:not([tabindex='-1'])";
    const all = [...document.querySelectorAll<HTMLElement>(selector)].filter((el) => {
      const box = el.getBoundingClientRect();
      return !(el as HTMLButtonElement).disabled && box.width > 0 && box.height > 0 && getComputedStyle(el).visibility !== "hidden";
    });
    all.forEach((el, i) => (el.dataset.kb = String(i)));
    (document.activeElement as HTMLElement | null)?.blur();
    const w = window as unknown as { kbReached: string[]; kbListener?: (e: FocusEvent) => void };
    if (w.kbListener) document.removeEventListener("focusin", w.kbListener);
    w.kbReached = [];
    w.kbListener = (e) => w.kbReached.push((e.target as HTMLElement).dataset.kb ?? "");
    document.addEventListener("focusin", w.kbListener);
    return all.length;
  });
  for (let i = 0; i < count + 10; i++) await page.keyboard.press("Tab");
  return page.evaluate(() => {
    const seen = new Set((window as unknown as { kbReached: string[] }).kbReached);
    const missing: string[] = [];
    const radioGroups = new Set<string>();
    for (const el of document.querySelectorAll<HTMLElement>("[data-kb]")) {
      if (seen.has(el.dataset.kb!) && el instanceof HTMLInputElement && el.type === "radio") radioGroups.add(el.name);
    }
    for (const el of document.querySelectorAll<HTMLElement>("[data-kb]")) {
      if (seen.has(el.dataset.kb!)) continue;
      if (el instanceof HTMLInputElement && el.type === "radio" && radioGroups.has(el.name)) continue;
      missing.push(`${el.tagName.toLowerCase()}[${el.getAttribute("aria-label") ?? el.getAttribute("name") ?? el.textContent?.trim().slice(0, 30)}]`);
    }
    return missing;
  });
}

export async function expectEventually(what: string, check: () => Promise<boolean>, ms = 15_000): Promise<void> {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`${what}: not within ${ms} ms`);
}
