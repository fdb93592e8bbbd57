#!/usr/bin/env python3
"""Walks tavixrpt serve's pages in headless Chromium as a person would,
over the DevTools protocol on a pipe (the Browser of html_layout_check.py):
the overview, a click on an account, on one of its programs, on a week, on
its runs; a slot of the overview's grid and the name of a PC; the form
filled and sent; the csv link followed. The script that
clicks runs in the harness only; the pages have none (their policy allows
none, which the DevTools' own evaluation is not held to).

  serve_browser_check.py BROWSER BASE_URL OUT_DIR PROFILE_DIR

Writes OUT_DIR/{overview,account}-{1280,390}.png and prints one json
object: for each step the page's address, its figures (the cells of its
last total row), what its DOM holds of the hostile name, and the
screenshots' ink."""

import base64
import json
import os
import sys
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from html_layout_check import Browser, evaluate, png_ink  # noqa: E402

# Runs in the page: what the checks need of it.
FACTS = r"""
(() => {
  const totals = document.querySelectorAll('tr.total');
  const last = totals.length ? totals[totals.length - 1] : null;
  let handlers = 0;
  for (const el of document.querySelectorAll('*')) {
    for (const a of el.attributes) if (a.name.startsWith('on')) ++handlers;
  }
  const runs = document.querySelectorAll('table.detailed tbody tr:not(.user):not(.subtotal):not(.total)');
  return JSON.stringify({
    url: location.href,
    title: document.title,
    h1: (document.querySelector('h1') || {}).textContent || '',
    problem: (document.querySelector('p.problem') || {}).textContent || '',
    total: last ? Array.from(last.cells).map(c => c.textContent.trim()).join('|') : null,
    scripts: document.querySelectorAll('script').length,
    handlers: handlers,
    hostile_text: document.body.textContent.includes('<b onmouseover=x>&amp;"\''),
    hostile_elements: document.querySelectorAll('main b[onmouseover], td b, main i[onmouseover], td i').length,
    hostile_pc_text: document.body.textContent.includes('<I ONMOUSEOVER=Y>&AMP;'),
    runs: runs.length,
    links: document.querySelectorAll('a[href]').length,
    csv: (Array.from(document.querySelectorAll('a.format')).find(a => a.textContent === 'csv') || {href: null}).href,
  });
})()
"""


def click(browser, session, selector):
    """Clicks the first element selector finds and waits for the next page;
    False when there is none."""
    # A mouse's click: an SVG link (a grid's slot) has no click().
    script = ("(() => { const a = document.querySelector(%s); if (!a) return 'false';"
              " a.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true,"
              " view: window})); return 'true'; })()" % json.dumps(selector))
    if not evaluate(browser, session, script):
        return False
    browser.wait_event("Page.loadEventFired", session)
    return True


def shoot(browser, session, out_dir, name, result):
    for width in (1280, 390):
        browser.call("Emulation.setDeviceMetricsOverride",
                     {"width": width, "height": 900, "deviceScaleFactor": 1,
                      "mobile": width < 600}, session)
        browser.call("Page.reload", {}, session)
        browser.wait_event("Page.loadEventFired", session)
        size = browser.call("Page.getLayoutMetrics", {}, session)["cssContentSize"]
        shot = browser.call("Page.captureScreenshot",
                            {"format": "png", "captureBeyondViewport": True,
                             "clip": {"x": 0, "y": 0, "width": width,
                                      "height": min(size["height"], 4000), "scale": 1}},
                            session)
        file = "%s-%d.png" % (name, width)
        png = base64.b64decode(shot["data"])
        with open(os.path.join(out_dir, file), "wb") as f:
            f.write(png)
        ink = png_ink(png)
        ink["width"] = width
        ink["screenshot"] = file
        ink["scroll_width"] = evaluate(browser, session,
                                       "JSON.stringify(document.documentElement.scrollWidth)")
        result.setdefault("shots", {})["%s-%d" % (name, width)] = ink
    browser.call("Emulation.clearDeviceMetricsOverride", {}, session)


def main():
    binary, base, out_dir, profile = sys.argv[1:5]
    browser = Browser(binary, profile)
    result = {"steps": []}
    try:
        target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = browser.call("Target.attachToTarget",
                               {"targetId": target, "flatten": True})["sessionId"]
        browser.call("Page.enable", {}, session)

        def step(name):
            facts = evaluate(browser, session, FACTS)
            facts["step"] = name
            result["steps"].append(facts)
            return facts

        browser.call("Page.navigate", {"url": base + "/"}, session)
        browser.wait_event("Page.loadEventFired", session)
        step("overview")
        shoot(browser, session, out_dir, "overview", result)
        walk = [("account", "table.summary tr.user td.name a"),
                ("program", "table.summary tr.program td.name a"),
                ("week", "table.periods tr.period a"),
                ("runs", "table.periods tr.total a[href^='/runs'], table a[href^='/runs']")]
        for name, selector in walk:
            if not click(browser, session, selector):
                result["steps"].append({"step": name, "missing": selector})
                break
            step(name)
            if name == "account":
                shoot(browser, session, out_dir, "account", result)
        # A slot of the overview's grid, then the PC named as markup.
        for name, selector in [("slot", "figure svg.chart.wide a[href*='weekday=']"),
                               ("pc", "dl.facts a[href^='/pc?pc=%3C']")]:
            browser.call("Page.navigate", {"url": base + "/"}, session)
            browser.wait_event("Page.loadEventFired", session)
            if not click(browser, session, selector):
                result["steps"].append({"step": name, "missing": selector})
                continue
            step(name)
        # The form, filled and sent as a person sends it.
        browser.call("Page.navigate", {"url": base + "/"}, session)
        browser.wait_event("Page.loadEventFired", session)
        evaluate(browser, session,
                 "(() => { const f = document.querySelector('form.selection');"
                 " f.querySelector('[name=user]').value = 'OPS/BUDGET';"
                 " f.querySelector('[name=by]').value = 'week';"
                 " f.querySelector('[name=from]').value = '1990-03-06';"
                 " f.submit(); return 'true'; })()")
        browser.wait_event("Page.loadEventFired", session)
        form = step("form")
        # The csv link of the page the form made, as a browser would fetch it.
        if form.get("csv"):
            with urllib.request.urlopen(form["csv"], timeout=20) as reply:
                result["csv"] = {"url": form["csv"], "type": reply.headers["Content-Type"],
                                 "body": reply.read().decode("utf-8")}
        # A page that refuses its parameter says why, in the page.
        browser.call("Page.navigate", {"url": base + "/?from=1990-13-01"}, session)
        browser.wait_event("Page.loadEventFired", session)
        step("refused")
    finally:
        browser.close()
    print(json.dumps(result))


if __name__ == "__main__":
    main()
