// What the browser tests stand on: build/brindle running in a temporary copy of the sample
// deployment, and Debian's Chromium driven headless through playwright-core.
'use strict';

const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { STEP_MS, poll, freePort, accepts } = require('../support/net');
const { chromium } = require('playwright-core');

const repository = path.resolve(__dirname, '..', '..');
const brindleBinary = process.env.BRINDLE_BINARY || path.join(repository, 'build', 'brindle');
const passwdBinary = path.resolve(process.env.BRINDLE_PASSWD_BINARY || path.join(path.dirname(brindleBinary), 'brindle-passwd'));
const sampleSite = path.join(repository, 'site');
const screenshotDir = process.env.BRINDLE_SCREENSHOTS || path.join(os.tmpdir(), 'brindle-screenshots');

// build/brindle in a fresh copy of site/ whose .env names a free port; with a password, the
// owner has set it with build/brindle-passwd first, so the site is owner-edited.
class Site {
  static async start({ password } = {}) {
    const site = new Site();
    try {
      await site.launch(password);
    } catch (error) {
      await site.stop();
      throw error;
    }
    return site;
  }

  constructor() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brindle-e2e-'));
    this.out = '';
    this.err = '';
    this.child = null;
    this.exited = null;
  }

  async launch(password) {
    fs.cpSync(sampleSite, this.dir, { recursive: true });
    if (password !== undefined) {
      const set = spawnSync(passwdBinary, [], { cwd: this.dir, input: `${password}\n`, encoding: 'utf8' });
      if (set.status !== 0) throw new Error(`${passwdBinary} failed (${set.status}): ${set.stderr}`);
    }
    this.port = await freePort();
    fs.writeFileSync(path.join(this.dir, '.env'), `PORT=${this.port}\n`);
    this.origin = `http://127.0.0.1:${this.port}`;

    this.child = spawn(brindleBinary, [], {
      cwd: this.dir,
      env: { PATH: process.env.PATH },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.exited = new Promise((resolve) => this.child.once('exit', (code, signal) => resolve({ code, signal })));
    this.child.once('error', () => {}); // reported below, by the missing PID
    if (this.child.pid === undefined) throw new Error(`could not start ${brindleBinary}`);
    this.child.stdout.setEncoding('utf8').on('data', (text) => { this.out += text; });
    this.child.stderr.setEncoding('utf8').on('data', (text) => { this.err += text; });

    await poll(`${brindleBinary} to listen on port ${this.port}`, async () => {
      if (!this.running()) throw new Error(`the server ended before it listened:\n${this.err}`);
      return accepts(this.port);
    });
  }

  url(target) {
    return this.origin + target;
  }

  page(title) {
    return path.join(this.dir, 'data', `${title}.txt`);
  }

  // Makes the view page show a page's text as written (x-links), in place of the sample's
  // Markdown, for tests of the text itself.
  viewAsPlainText() {
    fs.copyFileSync(path.join(__dirname, '..', 'support', 'plain_view.html'), path.join(this.dir, 'templates', 'view.html'));
  }

  running() {
    return this.child?.pid !== undefined && this.child.exitCode === null && this.child.signalCode === null;
  }

  waitForOutput(text, limitMs = STEP_MS) {
    return poll(`${JSON.stringify(text)} on standard output (it holds ${JSON.stringify(this.out)})`,
      () => this.out.includes(text), limitMs);
  }

  // Ends the server by its PID and removes the copy.
  async stop() {
    if (this.running()) {
      process.kill(this.child.pid, 'SIGKILL');
      let timer;
      await Promise.race([this.exited, new Promise((resolve) => { timer = setTimeout(resolve, STEP_MS); })]);
      clearTimeout(timer);
    }
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

function chromiumExecutable() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter).filter(Boolean)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here; try the next one
      }
    }
  }
  throw new Error('no chromium on PATH (install the Debian package chromium, or set CHROMIUM)');
}

const runningAsRoot = process.getuid?.() === 0;

const chromiumFlags = [
  '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  ...(runningAsRoot ? ['--no-sandbox'] : []),
];

const desktop = { viewport: { width: 1280, height: 800 } };
const phone = { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 };

// Chromium with a fresh profile of its own; close() ends it and removes the profile.
async function openBrowser(screen = desktop) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'brindle-chromium-'));
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: chromiumExecutable(),
      headless: true,
      chromiumSandbox: true, // so that --no-sandbox comes only from chromiumFlags, for root
      args: chromiumFlags,
      timeout: 30_000,
      ...screen,
    });
  } catch (error) {
    fs.rmSync(profile, { recursive: true, force: true });
    throw error;
  }
  context.setDefaultTimeout(STEP_MS);
  context.setDefaultNavigationTimeout(STEP_MS);
  return {
    context,
    newPage: () => context.newPage(),
    async close() {
      await context.close().catch(() => {});
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

module.exports = { Site, openBrowser, desktop, phone, screenshotDir, accepts };
