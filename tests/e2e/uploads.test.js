// The owner's uploads in headless Chromium: the owner signs in, uploads a photo through the files
// page, pastes the line the edit page offers into a page and saves it, and a visitor without a
// session sees the photo in that page.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { Site, openBrowser, desktop, screenshotDir } = require('./harness');

const TEST = { timeout: 30_000 };
const PASSWORD = 'correct horse battery';

// The CRC-32 a PNG chunk ends with (zlib.crc32 is missing from older Node.js releases).
function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return (crc ^ 0xffffffff) >>> 0;
}

// A PNG of width x height pixels of one colour, built chunk by chunk.
function png(width, height, [r, g, b]) {
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8 bits, RGB
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array(width).fill([r, g, b]).flat())]);
  const pixels = zlib.deflateSync(Buffer.concat(Array(height).fill(row)));
  return Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'), chunk('IHDR', header),
    chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))]);
}

// Two browsers with profiles of their own: the owner's, and a visitor's without the session.
let owner;
let visitor;
before(async () => { [owner, visitor] = await Promise.all([openBrowser(desktop), openBrowser(desktop)]); });
after(async () => { await Promise.all([owner?.close(), visitor?.close()]); });

test('the owner uploads a photo, puts it in a page, and a visitor sees it there', TEST, async () => {
  const site = await Site.start({ password: PASSWORD });
  const pages = [];
  try {
    const page = await owner.newPage();
    pages.push(page);
    await page.goto(site.url('/files/'));
    await page.waitForURL(site.url('/login/?next=/files/'));
    await page.getByLabel('Password').fill(PASSWORD);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.waitForURL(site.url('/files/'));

    const photo = png(40, 30, [200, 60, 40]);
    await page.getByLabel(/^File/).setInputFiles({ name: 'My Garden.PNG', mimeType: 'image/png', buffer: photo });
    await page.getByRole('button', { name: 'Upload' }).click();
    await page.waitForURL(site.url('/files/?stored=My-Garden.png'));
    assert.match(await page.getByRole('status').innerText(), /^Stored My-Garden\.png\./);
    assert.deepEqual(fs.readFileSync(path.join(site.dir, 'data/.files/My-Garden.png')), photo);
    fs.mkdirSync(screenshotDir, { recursive: true });
    await page.screenshot({ path: path.join(screenshotDir, 'files-desktop.png'), fullPage: true });

    // The edit page offers the line that shows the photo; the owner pastes it into the page.
    await page.goto(site.url('/edit/Garden'));
    const paste = await page.locator('.uploads code').innerText();
    assert.equal(paste, '![My-Garden.png](/files/My-Garden.png)');
    await page.getByLabel('Text of the page').fill(`Our roses.\n\n${paste}\n`);
    await page.getByRole('button', { name: 'Save' }).click();
    await page.waitForURL(site.url('/view/Garden'));

    // A visitor, without the owner's session, sees the photo itself in the page.
    const tab = await visitor.newPage();
    pages.push(tab);
    const served = tab.waitForResponse((r) => r.url() === site.url('/files/My-Garden.png'));
    await tab.goto(site.url('/view/Garden'));
    const response = await served;
    assert.equal(response.status(), 200);
    assert.equal(response.headers()['content-type'], 'image/png');
    const image = tab.locator('main img[src="/files/My-Garden.png"]');
    assert.equal(await image.getAttribute('alt'), 'My-Garden.png');
    await image.evaluate((img) => img.decode());
    assert.deepEqual(await image.evaluate((img) => [img.naturalWidth, img.naturalHeight]), [40, 30]);
    await tab.screenshot({ path: path.join(screenshotDir, 'view-with-upload-desktop.png'), fullPage: true });
  } catch (error) {
    error.message += `\n--- server log ---\n${site.err}`;
    throw error;
  } finally {
    await Promise.all(pages.map((p) => p.close().catch(() => {})));
    await site.stop();
  }
});
