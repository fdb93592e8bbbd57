#!/usr/bin/env python3
"""Opens an html report in headless Chromium through its DevTools protocol
(on a pipe: --remote-debugging-pipe, file descriptors 3 and 4; no network
port, no library beyond Python's own) and measures its layout as a browser
lays it out: screenshots of the whole page at each width asked for, in the
light and the dark scheme, the page printed to PDF on A4 and Letter, and,
from the DOM's boxes, the facts the layout tests hold the page to. The
script that measures runs in the test harness only; the page has none.

  html_layout_check.py BROWSER PAGE OUT_DIR PROFILE_DIR [--no-pdf]

Writes OUT_DIR/{light,dark}-{1280,390}.png and (but with --no-pdf)
OUT_DIR/print-{a4,letter}.pdf, and prints one json object of the
measurements (see MEASURE, SQUEEZED, CONTRAST and INK below)."""

import base64
import json
import os
import subprocess
import sys

WIDTHS = (1280, 390)
PAPERS = {"a4": (8.27, 11.69), "letter": (8.5, 11.0)}

# Runs in the page; returns the measurements as json text.
MEASURE = r"""
(() => {
  const vw = document.documentElement.clientWidth;
  const out = {viewport: vw, scroll_width: document.documentElement.scrollWidth,
               outside: [], small_text: [], name_breaks: [], bad_breaks: [],
               date_breaks: [], charts_shown: {wide: 0, narrow: 0}, smallest_chart_text: 1e9,
               tables: 0, tables_in_scroll: 0, title: document.title};
  const visible = el => {
    for (let e = el; e; e = e.parentElement) {
      if (getComputedStyle(e).display === 'none') return false;
    }
    return true;
  };
  const blockOf = el => {
    let e = el;
    while (e && getComputedStyle(e).display.startsWith('inline')) e = e.parentElement;
    return e;
  };
  const rectJson = r => [Math.round(r.left), Math.round(r.top), Math.round(r.right),
                         Math.round(r.bottom)];
  const note = (list, what, text, r, box) => {
    if (list.length < 40) list.push({what, text: text.slice(0, 80), rect: rectJson(r),
                                     box: box ? rectJson(box) : null});
  };
  // Each character's box of a text node, in order.
  const charBoxes = node => {
    const boxes = [];
    const range = document.createRange();
    const text = node.textContent;
    for (let i = 0; i < text.length; ++i) {
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const rects = range.getClientRects();
      boxes.push(rects.length ? rects[0] : null);
    }
    return boxes;
  };
  // The text of an element with, for each character, whether a new line
  // starts at it.
  const lineStarts = el => {
    let chars = '', starts = [], prev = null;
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let n; (n = walker.nextNode());) {
      const boxes = charBoxes(n);
      for (let i = 0; i < n.textContent.length; ++i) {
        const b = boxes[i];
        const c = n.textContent[i];
        if (!b || b.width === 0 && /\s/.test(c)) { chars += c; starts.push(false); continue; }
        starts.push(prev !== null && b.top >= prev.bottom - 1);
        chars += c;
        prev = b;
      }
    }
    return {chars, starts};
  };

  // Text outside its block's box or the viewport, but for the tables'
  // own scrolling boxes; the charts' text against its SVG's box.
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n; (n = walker.nextNode());) {
    if (!n.textContent.trim()) continue;
    const el = n.parentElement;
    if (!el || el.closest('svg') || !visible(el)) continue;
    if (el.closest('.scroll')) continue;
    const box = blockOf(el).getBoundingClientRect();
    const range = document.createRange();
    range.selectNodeContents(n);
    for (const r of range.getClientRects()) {
      if (r.width === 0) continue;
      if (r.left < box.left - 1 || r.right > box.right + 1) note(out.outside, 'box', n.textContent, r, box);
      else if (r.left < -0.5 || r.right > vw + 0.5) note(out.outside, 'viewport', n.textContent, r, null);
    }
  }
  for (const svg of document.querySelectorAll('svg.chart')) {
    if (!visible(svg)) continue;
    out.charts_shown[svg.classList.contains('narrow') ? 'narrow' : 'wide'] += 1;
    const sb = svg.getBoundingClientRect();
    if (sb.left < -0.5 || sb.right > vw + 0.5) note(out.outside, 'svg in viewport', svg.getAttribute('aria-label'), sb, null);
    const scale = svg.getScreenCTM().a;
    for (const t of svg.querySelectorAll('text, tspan')) {
      const size = parseFloat(getComputedStyle(t).fontSize) * scale;
      out.smallest_chart_text = Math.min(out.smallest_chart_text, size);
      if (size < 10 - 1e-6 && out.small_text.length < 40) {
        out.small_text.push({text: t.textContent.slice(0, 40), px: size});
      }
      if (t.tagName !== 'text') continue;
      const r = t.getBoundingClientRect();
      if (r.left < sb.left - 1 || r.right > sb.right + 1 || r.top < sb.top - 1 || r.bottom > sb.bottom + 1) {
        note(out.outside, 'svg', t.textContent, r, sb);
      }
    }
  }

  // Names break only after '/', '\' or '.'; every break of one is listed.
  for (const el of document.querySelectorAll('td.name, dl.facts dd')) {
    if (!visible(el)) continue;
    const {chars, starts} = lineStarts(el);
    const lines = [];
    let line = '';
    for (let i = 0; i < chars.length; ++i) {
      if (starts[i]) {
        lines.push(line);
        line = '';
        const before = chars.slice(0, i).trimEnd().slice(-1);
        // In the heading a break may also come at a blank between words.
        const blank = /\s/.test(chars[i - 1] || '') || /\s/.test(chars[i]);
        if (!'/\\.'.includes(before) && !(el.tagName === 'DD' && blank)) {
          note(out.bad_breaks, 'name', chars.slice(0, i) + '|' + chars.slice(i), el.getBoundingClientRect(), null);
        }
      }
      line += chars[i];
    }
    lines.push(line);
    if (lines.length > 1 && out.name_breaks.length < 80) out.name_breaks.push(lines.map(l => l.trim()));
  }
  // Dates and period keys never break.
  const dateWalker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const dates = /\d{4}-(\d\d-\d\d|W\d\d|\d\d)/g;
  for (let n; (n = dateWalker.nextNode());) {
    const el = n.parentElement;
    if (!el || el.closest('svg, style, title') || !visible(el)) continue;
    let m;
    dates.lastIndex = 0;
    let boxes = null;
    while ((m = dates.exec(n.textContent))) {
      boxes = boxes || charBoxes(n);
      const first = boxes[m.index];
      for (let i = m.index + 1; i < m.index + m[0].length; ++i) {
        const b = boxes[i];
        if (first && b && b.top >= first.bottom - 1) {
          note(out.date_breaks, 'date', m[0], first, null);
          break;
        }
      }
    }
  }
  for (const t of document.querySelectorAll('table.report')) {
    out.tables += 1;
    const box = t.closest('.scroll');
    if (box && getComputedStyle(box).overflowX === 'auto') out.tables_in_scroll += 1;
  }
  return JSON.stringify(out);
})()
"""

# Runs in the page: each name of a table laid out again (its markup, the
# page's style) in a box as narrow as it allows, one line per part it may
# break after; returns {name: [its lines]}.
SQUEEZED = r"""
(() => {
  const out = {};
  for (const cell of document.querySelectorAll('td.name')) {
    // The name's markup alone, in a box as narrow as its content allows.
    const el = document.createElement('div');
    el.innerHTML = cell.innerHTML;
    el.style.cssText = 'position: absolute; left: 0; top: 0; width: min-content;';
    document.body.appendChild(el);
    const lines = [];
    let line = '', prev = null;
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    const range = document.createRange();
    for (let n; (n = walker.nextNode());) {
      for (let i = 0; i < n.textContent.length; ++i) {
        range.setStart(n, i);
        range.setEnd(n, i + 1);
        const b = range.getClientRects()[0];
        if (b && prev && b.top >= prev.bottom - 1) { lines.push(line); line = ''; }
        if (b) prev = b;
        line += n.textContent[i];
      }
    }
    lines.push(line);
    out[cell.textContent] = lines;
    el.remove();
  }
  return JSON.stringify(out);
})()
"""

# Runs in the page: the colours of the text and of the charts' marks on the
# page's background, as contrast ratios (WCAG 2).
CONTRAST = r"""
(() => {
  const parse = c => (c.match(/[\d.]+/g) || []).slice(0, 3).map(Number);
  const lum = rgb => {
    const [r, g, b] = rgb.map(v => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
  const page = parse(getComputedStyle(document.body).backgroundColor);
  const out = {page, text: [], marks: [], shades: []};
  const visible = el => { for (let e = el; e; e = e.parentElement) if (getComputedStyle(e).display === 'none') return false; return true; };
  const seen = new Set();
  const add = (list, what, colour) => {
    const key = what + colour.join(',');
    if (seen.has(key)) return;
    seen.add(key);
    list.push({what, colour, ratio: ratio(colour, page)});
  };
  for (const sel of ['body', 'h1', 'dl.facts', '.key-figures span', '.foot', 'table.report td',
                     'table.report td.pseudo', 'figcaption']) {
    const el = document.querySelector(sel);
    if (el) add(out.text, sel, parse(getComputedStyle(el).color));
  }
  for (const t of document.querySelectorAll('svg.chart text')) {
    if (visible(t)) add(out.text, 'svg text.' + t.getAttribute('class'), parse(getComputedStyle(t).fill));
  }
  for (const r of document.querySelectorAll('svg.chart rect')) {
    if (!visible(r)) continue;
    const cls = r.getAttribute('class') || '';
    if (cls.startsWith('g')) add(out.shades, cls, parse(getComputedStyle(r).fill));
    else add(out.marks, 'rect', parse(getComputedStyle(r).fill));
  }
  out.shades.sort((a, b) => a.what.localeCompare(b.what));
  return JSON.stringify(out);
})()
"""


# Runs in the page: a screenshot (its PNG as base64 in B64) decoded by the
# browser and measured: the share of pixels (every 4th of a row) that are
# not the page's background (the colour of its top left corner), how many
# colours it has, and how far down its last such pixel lies.
INK = r"""
new Promise(resolve => {
  const img = new Image();
  img.onload = () => {
    const canvas = document.createElement('canvas');
    canvas.width = img.width;
    canvas.height = img.height;
    const g = canvas.getContext('2d');
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, img.width, img.height).data;
    const ground = (d[0] << 16) | (d[1] << 8) | d[2];
    let inked = 0, n = 0, last = 0;
    const colours = new Set();
    for (let y = 0; y < img.height; ++y) {
      for (let x = 0; x < img.width; x += 4) {
        const i = (y * img.width + x) * 4;
        const px = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
        ++n;
        colours.add(px);
        if (px !== ground) { ++inked; last = y + 1; }
      }
    }
    resolve(JSON.stringify({inked: inked / n, colours: colours.size, last_row: last / img.height}));
  };
  img.src = 'data:image/png;base64,' + B64;
})
"""


def png_ink(data):
    """INK measured here rather than in the page, for a page whose policy
    lets it load no image (not even a data: one): the share of pixels
    (every 4th of a row) that are not the top left corner's colour, the
    colours, and how far down the last such pixel lies. 8-bit RGB or RGBA,
    not interlaced: what the browser writes."""
    import struct
    import zlib
    at, idat = 8, b""
    while at < len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + size]
        if kind == b"IHDR":
            width, height, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and ctype in (2, 6) and interlace == 0
        elif kind == b"IDAT":
            idat += body
        at += 12 + size
    bpp = 3 if ctype == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    prev = bytearray(stride)
    inked, n, colours, last, ground = 0, 0, set(), 0, None
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        if ground is None:
            ground = bytes(line[0:3])
        for x in range(0, stride, bpp * 4):
            px = bytes(line[x:x + 3])
            n += 1
            colours.add(px)
            if px != ground:
                inked += 1
                last = y + 1
        prev = line
    return {"inked": inked / n, "colours": len(colours), "last_row": last / height}


class Browser:
    """The browser on a pipe: requests by id, events kept until asked for."""

    def __init__(self, binary, profile):
        to_browser_r, to_browser_w = os.pipe()
        from_browser_r, from_browser_w = os.pipe()

        def child_fds():
            a, b = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(a, 3)
            os.dup2(b, 4)
            os.set_inheritable(3, True)
            os.set_inheritable(4, True)

        args = [binary, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--hide-scrollbars", "--remote-debugging-pipe",
                "--user-data-dir=" + profile, "about:blank"]
        # The sandbox cannot start for root; everyone else keeps it.
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        self.process = subprocess.Popen(args, preexec_fn=child_fds, close_fds=False,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.send_file = os.fdopen(to_browser_w, "wb", buffering=0)
        self.recv_file = os.fdopen(from_browser_r, "rb", buffering=0)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def _read_message(self):
        while b"\0" not in self.buffer:
            chunk = self.recv_file.read(1 << 16)
            if not chunk:
                raise RuntimeError("the browser closed its pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self.send_file.write(json.dumps(message).encode() + b"\0")
        while True:
            reply = self._read_message()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(method + ": " + json.dumps(reply["error"]))
                return reply.get("result", {})
            if "method" in reply:
                self.events.append(reply)

    def wait_event(self, method, session):
        while True:
            for i, event in enumerate(self.events):
                if event.get("method") == method and event.get("sessionId") == session:
                    return self.events.pop(i)
            self.events.append(self._read_message())

    def close(self):
        try:
            self.call("Browser.close")
        except (RuntimeError, BrokenPipeError):
            pass
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def evaluate(browser, session, script):
    result = browser.call("Runtime.evaluate", {"expression": script, "returnByValue": True,
                                               "awaitPromise": True}, session)
    if "exceptionDetails" in result:
        raise RuntimeError("script: " + json.dumps(result["exceptionDetails"])[:2000])
    return json.loads(result["result"]["value"])


def main():
    binary, page, out_dir, profile = sys.argv[1:5]
    with_pdf = sys.argv[5:6] != ["--no-pdf"]
    browser = Browser(binary, profile)
    result = {"widths": {}, "dark": {}, "light_contrast": None, "pdf": {}}
    try:
        target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = browser.call("Target.attachToTarget",
                               {"targetId": target, "flatten": True})["sessionId"]
        browser.call("Page.enable", {}, session)
        url = "file://" + os.path.abspath(page)
        for scheme in ("light", "dark"):
            browser.call("Emulation.setEmulatedMedia",
                         {"features": [{"name": "prefers-color-scheme", "value": scheme}]},
                         session)
            for width in WIDTHS:
                browser.call("Emulation.setDeviceMetricsOverride",
                             {"width": width, "height": 900, "deviceScaleFactor": 1,
                              "mobile": width < 600}, session)
                browser.call("Page.navigate", {"url": url}, session)
                browser.wait_event("Page.loadEventFired", session)
                metrics = browser.call("Page.getLayoutMetrics", {}, session)
                size = metrics["cssContentSize"]
                shot = browser.call("Page.captureScreenshot",
                                    {"format": "png", "captureBeyondViewport": True,
                                     "clip": {"x": 0, "y": 0, "width": width,
                                              "height": size["height"], "scale": 1}},
                                    session)
                name = "%s-%d.png" % (scheme, width)
                with open(os.path.join(out_dir, name), "wb") as f:
                    f.write(base64.b64decode(shot["data"]))
                ink = evaluate(browser, session, INK.replace("B64", json.dumps(shot["data"])))
                contrast = evaluate(browser, session, CONTRAST)
                if scheme == "light":
                    measured = evaluate(browser, session, MEASURE)
                    measured["screenshot"] = name
                    measured["ink"] = ink
                    measured["height"] = size["height"]
                    result["widths"][str(width)] = measured
                    result["light_contrast"] = contrast
                    if width == min(WIDTHS):
                        result["squeezed_names"] = evaluate(browser, session, SQUEEZED)
                else:
                    result["dark"][str(width)] = {"screenshot": name, "ink": ink,
                                                  "contrast": contrast}
        browser.call("Emulation.clearDeviceMetricsOverride", {}, session)
        browser.call("Emulation.setEmulatedMedia", {"features": []}, session)
        browser.call("Page.navigate", {"url": url}, session)
        browser.wait_event("Page.loadEventFired", session)
        for paper, (width, height) in (PAPERS.items() if with_pdf else ()):
            pdf = browser.call("Page.printToPDF",
                               {"paperWidth": width, "paperHeight": height,
                                "printBackground": True, "preferCSSPageSize": False},
                               session)
            name = "print-%s.pdf" % paper
            with open(os.path.join(out_dir, name), "wb") as f:
                f.write(base64.b64decode(pdf["data"]))
            result["pdf"][paper] = name
    finally:
        browser.close()
    print(json.dumps(result))


if __name__ == "__main__":
    main()
