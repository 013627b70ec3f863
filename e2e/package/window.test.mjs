// The program as its Debian package installs it (scripts/check-package.sh):
// VOSTREL_BIN is the executable unpacked from the package, VOSTREL_DESKTOP_ENTRY
// its desktop entry, VOSTREL_ICONS its hicolor icon folder. The window must
// show, carry the class the entry names (docks pair them by it) and the
// launcher's picture as its icon, in every size the package installs.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';
import { after, before, describe, it } from 'node:test';

import { App } from '../lib/app.mjs';

const entryPath = process.env.VOSTREL_DESKTOP_ENTRY;
const iconsDir = process.env.VOSTREL_ICONS;

function desktopEntry(path) {
  const fields = {};
  for (const line of readFileSync(path, 'utf8').split('\n')) {
    const m = /^([A-Za-z]+)=(.*)$/.exec(line);
    if (m) fields[m[1]] = m[2];
  }
  return fields;
}

/** Pixels of an 8-bit RGBA, non-interlaced PNG as [r, g, b, a] rows. */
function decodePng(bytes) {
  let pos = 8;
  let width = 0;
  let height = 0;
  const data = [];
  while (pos < bytes.length) {
    const length = bytes.readUInt32BE(pos);
    const type = bytes.toString('latin1', pos + 4, pos + 8);
    const body = bytes.subarray(pos + 8, pos + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.deepEqual([body[8], body[9], body[12]], [8, 6, 0], 'an 8-bit RGBA picture without interlacing');
    } else if (type === 'IDAT') {
      data.push(body);
    }
    pos += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * 4;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const v = raw[y * (stride + 1) + 1 + x];
      const a = x >= 4 ? out[y * stride + x - 4] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y > 0 ? out[(y - 1) * stride + x - 4] : 0;
      let p;
      if (filter === 0) p = 0;
      else if (filter === 1) p = a;
      else if (filter === 2) p = b;
      else if (filter === 3) p = (a + b) >> 1;
      else {
        const e = a + b - c;
        const [da, db, dc] = [Math.abs(e - a), Math.abs(e - b), Math.abs(e - c)];
        p = da <= db && da <= dc ? a : db <= dc ? b : c;
      }
      out[y * stride + x] = (v + p) & 0xff;
    }
  }
  return { width, height, rgba: out };
}

/** The quoted strings of an xprop answer, e.g. WM_CLASS's instance and class. */
function quoted(text) {
  return [...text.matchAll(/"([^"]*)"/g)].map((m) => m[1]);
}

function xprop(window, ...args) {
  return execFileSync('xprop', ['-id', window, ...args], { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
}

describe('the packaged program', () => {
  let app;
  let entry;
  let window;
  before(async () => {
    assert.ok(entryPath && iconsDir, 'run through scripts/check-package.sh');
    entry = desktopEntry(entryPath);
    app = await App.start();
    const found = execFileSync('xdotool', ['search', '--onlyvisible', '--classname', entry.StartupWMClass], {
      encoding: 'utf8'
    });
    window = found.trim().split('\n')[0];
  });
  after(async () => {
    await app?.close();
  });

  it('starts and shows its window', async () => {
    assert.equal(await app.session.url(), 'vostrel://localhost/');
    const info = execFileSync('xwininfo', ['-id', window], { encoding: 'utf8' });
    assert.match(info, /Map State: IsViewable/);
    assert.ok(Number(/Width: (\d+)/.exec(info)[1]) >= 600, info);
  });

  it('has the window class the desktop entry names', () => {
    const names = quoted(xprop(window, 'WM_CLASS'));
    assert.deepEqual(names, [entry.StartupWMClass, entry.StartupWMClass]);
  });

  it('shows the launcher icon as its window icon, in every size the package installs', () => {
    const values = xprop(window, '-len', String(16 * 1024 * 1024), '-notype', '-f', '_NET_WM_ICON', '32c', '_NET_WM_ICON')
      .replace(/^[^=]*=/, '')
      .split(',')
      .map((v) => Number(v.trim()));
    // the window's pictures by size: width, height, then ARGB pixels each
    const shown = new Map();
    for (let i = 0; i + 1 < values.length; i += 2 + values[i] * values[i + 1]) {
      shown.set(`${values[i]}x${values[i + 1]}`, values.slice(i + 2, i + 2 + values[i] * values[i + 1]));
    }
    const installed = readdirSync(iconsDir).filter((d) => /^\d+x\d+$/.test(d));
    assert.deepEqual([...shown.keys()].sort(), installed.sort());
    for (const size of installed) {
      const icon = decodePng(readFileSync(join(iconsDir, size, 'apps', `${entry.Icon}.png`)));
      const argbs = shown.get(size);
      for (let i = 0; i < icon.width * icon.height; i++) {
        const argb = argbs[i];
        const [r, g, b, a] = icon.rgba.subarray(i * 4, i * 4 + 4);
        assert.equal(argb >>> 24, a, `${size}: alpha of pixel ${i}`);
        if (a === 0) continue; // colour of a clear pixel does not show
        assert.deepEqual([(argb >>> 16) & 0xff, (argb >>> 8) & 0xff, argb & 0xff], [r, g, b], `${size}: pixel ${i}`);
      }
    }
  });
});
