// Shared set-up for the Editor page tests: a small HTTP server on 127.0.0.1 that serves
// page/index.html and the test media, and Debian's Chromium driven by playwright-core
// with a fresh profile.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { mediaPath } from '../fixtures/page_media.mjs';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const PAGE_FILE = path.join(ROOT, 'page', 'index.html');
export const CHROMIUM = process.env.KAVRIN_CHROMIUM || '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  // The media element's track lists, which the application's web view has: they tell a sound track.
  '--enable-blink-features=AudioVideoTracks',
];

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.mp4': 'video/mp4',
  '.webm': 'video/webm',
  '.m4a': 'audio/mp4',
  '.pdf': 'application/pdf',
};

function startServer() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let file = null;
    if (url.pathname === '/' || url.pathname === '/index.html') file = PAGE_FILE;
    else if (url.pathname.startsWith('/media/')) {
      const name = decodeURIComponent(url.pathname.slice('/media/'.length));
      try { file = mediaPath(name); } catch { file = null; }
    }
    if (!file) { res.writeHead(404); res.end(); return; }
    const body = fs.readFileSync(file);
    res.writeHead(200, {
      'content-type': TYPES[path.extname(file)] || 'application/octet-stream',
      'content-length': body.length,
      'cache-control': 'no-store',
    });
    res.end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

// One browser per test file; every openPage() gets its own context-less page in it.
export async function startBrowser({ viewport = { width: 1280, height: 820 } } = {}) {
  const server = await startServer();
  const base = `http://127.0.0.1:${server.address().port}`;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kavrin-chromium-'));
  const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'kavrin-downloads-'));
  // launchPersistentContext owns --user-data-dir; the remaining switches go through args.
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS.filter((a) => a !== '--headless'),
    viewport,
    acceptDownloads: true,
    downloadsPath: downloads,
  });
  const pageErrors = [];
  async function openPage() {
    const page = await context.newPage();
    page.on('pageerror', (err) => pageErrors.push(err));
    await page.goto(`${base}/index.html`);
    await page.waitForFunction(() => typeof S === 'object' && typeof saveVideo === 'function');
    return page;
  }
  async function close() {
    await context.close().catch(() => {});
    await new Promise((r) => server.close(r));
    fs.rmSync(profile, { recursive: true, force: true });
    fs.rmSync(downloads, { recursive: true, force: true });
  }
  return { context, base, openPage, close, pageErrors };
}

// Picks a test file through the file input and waits until its metadata is in S.
export async function pickVideo(page, name, { expectWidth } = {}) {
  const file = mediaPath(name);
  await page.setInputFiles('#pick', file);
  await page.waitForFunction(
    (w) => S.dur > 0 && (w === undefined ? true : S.vw === w) && /^\d+×\d+ · /.test($('status').textContent),
    expectWidth, { timeout: 15000 });
}

// Builds File objects inside the page (from served media or raw text) and drops them on
// the document as a file drag would. Each spec: { media?, text?, name, type }.
export async function dropFiles(page, specs, target = 'document') {
  return page.evaluate(async ({ specs, target }) => {
    const dt = new DataTransfer();
    for (const s of specs) {
      const body = s.media ? await (await fetch('/media/' + encodeURIComponent(s.media))).blob() : (s.text || '');
      dt.items.add(new File([body], s.name, { type: s.type }));
    }
    const el = target === 'document' ? document.body : document.querySelector(target);
    el.dispatchEvent(new DragEvent('dragenter', { bubbles: true, cancelable: true, dataTransfer: dt }));
    el.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: dt }));
    const overlay = document.body.classList.contains('dragover');
    el.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
    return { overlay, after: document.body.classList.contains('dragover') };
  }, { specs, target });
}

export function statusOf(page) {
  return page.evaluate(() => ({ text: $('status').textContent, cls: $('status').className }));
}

export async function box(page, selector) {
  const b = await page.locator(selector).boundingBox();
  if (!b) throw new Error(`no box for ${selector}`);
  return b;
}

// Presses at (x, y), moves in a few steps to (x2, y2) and releases.
export async function mouseDrag(page, x, y, x2, y2, steps = 8) {
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x2, y2, { steps });
  await page.mouse.up();
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
