// What the deployment tests stand on: build/brindle processes, Debian's nginx running the
// shipped deploy/nginx.conf in front of them with a throw-away certificate, and an HTTPS
// client that trusts only that certificate. Every process here is started by the tests and
// ended by its PID; everything listens on 127.0.0.1 only.
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const https = require('node:https');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const { STEP_MS, poll, freePort, accepts } = require('../support/net');

const repository = path.resolve(__dirname, '..', '..');
const brindleBinary = process.env.BRINDLE_BINARY || path.join(repository, 'build', 'brindle');
const passwdBinary = process.env.BRINDLE_PASSWD_BINARY || path.join(path.dirname(brindleBinary), 'brindle-passwd');
const sampleSite = path.join(repository, 'site');
const deployDir = path.join(repository, 'deploy');

// Exit status that CTest reads as "skipped" (SKIP_RETURN_CODE).
const SKIP = 77;

function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

function removeDir(dir) {
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
}

// The first program of names found on PATH (or in /usr/sbin, where nginx lives), or null.
function findProgram(...names) {
  const dirs = [...(process.env.PATH || '').split(path.delimiter), '/usr/sbin', '/sbin'].filter(Boolean);
  for (const name of names) {
    for (const dir of dirs) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  return null;
}

function requireProgram(name, hint = './setup.sh installs it') {
  const found = findProgram(name);
  if (!found) throw new Error(`${name} not found (${hint})`);
  return found;
}

// The PIDs of the processes whose parent is pid.
function childPids(pid) {
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid) pids.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return pids;
}

// A process of the test's own, with its output collected; stop() ends it by its PID.
class Child {
  constructor(command, args, options = {}) {
    this.command = command;
    this.out = '';
    this.err = '';
    this.child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
    this.exited = new Promise((resolve) => this.child.once('exit', (code, signal) => resolve({ code, signal })));
    this.child.once('error', () => {}); // shows as a missing PID
    if (this.child.pid === undefined) throw new Error(`could not start ${command}`);
    this.child.stdout.setEncoding('utf8').on('data', (text) => { this.out += text; });
    this.child.stderr.setEncoding('utf8').on('data', (text) => { this.err += text; });
  }

  get pid() {
    return this.child.pid;
  }

  running() {
    return this.child.exitCode === null && this.child.signalCode === null;
  }

  async waitForPort(port, host = '127.0.0.1') {
    await poll(`${path.basename(this.command)} to listen on ${host}:${port}`, async () => {
      if (!this.running()) throw new Error(`${this.command} ended before it listened:\n${this.err}`);
      return accepts(port, host);
    });
  }

  // Sends signal, waits for the exit; if the process is still there after the wait, kills it.
  async stop(signal = 'SIGKILL') {
    if (!this.running()) return this.exited;
    process.kill(this.pid, signal);
    let timer;
    const late = new Promise((resolve) => { timer = setTimeout(() => resolve(null), STEP_MS); });
    const result = await Promise.race([this.exited, late]);
    clearTimeout(timer);
    if (result === null && this.running()) {
      process.kill(this.pid, 'SIGKILL');
      return this.exited;
    }
    return result;
  }
}

// A copy of the sample deployment (site/) whose .env names port. Its view page shows a page's
// text as written (x-links) rather than as Markdown, so that a text can be read back whole.
function copySite(port) {
  const dir = tempDir('brindle-deploy-');
  fs.cpSync(sampleSite, dir, { recursive: true });
  fs.copyFileSync(path.join(repository, 'tests', 'support', 'plain_view.html'), path.join(dir, 'templates', 'view.html'));
  fs.writeFileSync(path.join(dir, '.env'), `PORT=${port}\n`);
  return dir;
}

// build/brindle in dir. A port given here goes into the environment, where it wins over .env,
// so several processes can serve one site folder.
async function startBrindle(dir, port, { environment = true } = {}) {
  const env = { PATH: process.env.PATH };
  if (environment) env.PORT = String(port);
  const server = new Child(brindleBinary, [], { cwd: dir, env });
  try {
    await server.waitForPort(port);
  } catch (error) {
    await server.stop();
    throw error;
  }
  return server;
}

// A self-signed certificate for localhost and 127.0.0.1, valid for two days, made with openssl.
function makeCertificate(dir) {
  const cert = path.join(dir, 'cert.pem');
  const key = path.join(dir, 'key.pem');
  execFileSync(requireProgram('openssl'), [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=localhost',
    '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1',
  ], { stdio: ['ignore', 'ignore', 'pipe'] });
  return { cert, key, pem: fs.readFileSync(cert) };
}

// deploy/nginx.conf with the test's ports, certificate and upstream processes in place of the
// example values, and without the limit on saves when saveLimit is false (for a test of many
// saves), on contact posts when contactLimit is false. Each value must be there to replace: a
// config that stops matching fails here.
function fillSiteConfig(template, {
  httpPort, httpsPort, upstreams, serverName, cert, key, webroot, saveLimit = true, contactLimit = true,
}) {
  const replacements = [
    [/^(\s*)server 127\.0\.0\.1:8080;$/m, (_, indent) => upstreams.map((u) => `${indent}server ${u};`).join('\n')],
    [/^\s*listen \[::\]:80;\n/m, ''],
    [/^(\s*)listen 80;$/m, `$1listen 127.0.0.1:${httpPort};`],
    [/^\s*listen \[::\]:443 ssl http2;\n/m, ''],
    [/^(\s*)listen 443 ssl http2;$/m, `$1listen 127.0.0.1:${httpsPort} ssl http2;`],
    [/^(\s*)ssl_certificate \S+;$/m, `$1ssl_certificate ${cert};`],
    [/^(\s*)ssl_certificate_key \S+;$/m, `$1ssl_certificate_key ${key};`],
    [/^(\s*)root \/var\/www\/html;$/m, `$1root ${webroot};`],
    ...(saveLimit ? [] : [[/^\s*limit_req zone=brindle_save .*;\n/gm, '']]),
    ...(contactLimit ? [] : [[/^\s*limit_req zone=brindle_contact .*;\n/gm, '']]),
  ];
  let text = template;
  for (const [pattern, replacement] of replacements) {
    if (!pattern.test(text)) throw new Error(`deploy/nginx.conf has nothing that matches ${pattern}`);
    text = text.replace(pattern, replacement);
  }
  const names = text.match(/^\s*server_name .*;$/gm) || [];
  if (names.length === 0) throw new Error('deploy/nginx.conf names no server_name');
  return text.replace(/^(\s*)server_name .*;$/gm, `$1server_name ${serverName};`);
}

// Debian's nginx with deploy/nginx.conf, in a prefix of its own, in the foreground, with
// upstreams (host:port) behind it. The access log records which upstream served each request.
class Nginx {
  static async start({ upstreams, workers = 1, saveLimit = true, contactLimit = true }) {
    const nginx = new Nginx();
    try {
      await nginx.launch(upstreams, workers, { saveLimit, contactLimit });
    } catch (error) {
      await nginx.stop();
      throw error;
    }
    return nginx;
  }

  constructor() {
    this.prefix = tempDir('brindle-nginx-');
    this.server = null;
  }

  async launch(upstreams, workers, limits) {
    const binary = requireProgram('nginx');
    this.certificate = makeCertificate(this.prefix);
    this.httpPort = await freePort();
    this.httpsPort = await freePort();
    this.serverName = 'localhost';
    // Where certbot's challenge files would be.
    this.webroot = path.join(this.prefix, 'webroot');
    fs.mkdirSync(this.webroot);
    const site = fillSiteConfig(fs.readFileSync(path.join(deployDir, 'nginx.conf'), 'utf8'), {
      httpPort: this.httpPort, httpsPort: this.httpsPort, upstreams, serverName: this.serverName,
      cert: this.certificate.cert, key: this.certificate.key, webroot: this.webroot, ...limits,
    });
    fs.writeFileSync(path.join(this.prefix, 'brindle.conf'), site);

    // As root, the workers run as nobody, as they would as www-data: they only need the
    // temporary folders, which are theirs.
    const asRoot = process.getuid() === 0;
    const temp = path.join(this.prefix, 'temp');
    fs.mkdirSync(temp);
    const temps = ['body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'].map((name) => {
      const dir = path.join(temp, name);
      fs.mkdirSync(dir);
      return [name, dir];
    });
    if (asRoot) {
      fs.chmodSync(this.prefix, 0o711);
      const nobody = Number(execFileSync('id', ['-u', 'nobody']).toString());
      const nogroup = Number(execFileSync('id', ['-g', 'nobody']).toString());
      for (const dir of [temp, ...temps.map(([, d]) => d)]) fs.chownSync(dir, nobody, nogroup);
    }
    this.accessLog = path.join(this.prefix, 'access.log');
    const main = [
      'daemon off;',
      `worker_processes ${workers};`,
      asRoot ? `user nobody ${execFileSync('id', ['-gn', 'nobody']).toString().trim()};` : '',
      `pid ${path.join(this.prefix, 'nginx.pid')};`,
      `error_log ${path.join(this.prefix, 'error.log')} notice;`,
      'events { worker_connections 256; }',
      'http {',
      '  log_format upstream "$request_method $uri $status $upstream_addr";',
      `  access_log ${this.accessLog} upstream;`,
      ...temps.map(([name, dir]) => `  ${name === 'body' ? 'client_body' : name}_temp_path ${dir};`),
      `  include ${path.join(this.prefix, 'brindle.conf')};`,
      '}',
      '',
    ].join('\n');
    const config = path.join(this.prefix, 'nginx.conf');
    fs.writeFileSync(config, main);

    this.server = new Child(binary, ['-p', this.prefix, '-c', config, '-e', path.join(this.prefix, 'error.log')],
      { env: { PATH: process.env.PATH } });
    await this.server.waitForPort(this.httpsPort);
    await this.server.waitForPort(this.httpPort);
  }

  errorLog() {
    try {
      return fs.readFileSync(path.join(this.prefix, 'error.log'), 'utf8');
    } catch {
      return '';
    }
  }

  // The upstream (host:port) of every request the access log holds so far.
  upstreamsServed() {
    return fs.readFileSync(this.accessLog, 'utf8').split('\n').filter(Boolean).map((line) => line.split(' ')[3]);
  }

  // A fast shutdown of master and workers by the master's PID; the workers are killed by their
  // own PIDs if the master had to be killed.
  async stop() {
    if (this.server?.running()) {
      const workers = childPids(this.server.pid);
      const result = await this.server.stop('SIGTERM');
      if (result?.signal === 'SIGKILL') {
        for (const pid of workers) {
          try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
        }
      }
    }
    removeDir(this.prefix);
  }

  origin() {
    return `https://${this.serverName}:${this.httpsPort}`;
  }
}

// One request; resolves to { status, headers, body } with the body as a Buffer. The HTTPS
// variant trusts only ca and checks the certificate against the name localhost.
function request({ port, method = 'GET', path: target, body, headers = {}, ca, agent, tls = true }) {
  return new Promise((resolve, reject) => {
    const payload = body === undefined ? undefined : Buffer.from(body);
    const options = {
      host: '127.0.0.1', port, method, path: target, agent,
      headers: { Host: `localhost:${port}`, ...headers },
      timeout: 60_000,
    };
    if (payload !== undefined) options.headers['Content-Length'] = payload.length;
    if (tls) Object.assign(options, { ca, servername: 'localhost' });
    const req = (tls ? https : http).request(options, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      res.on('error', reject);
    });
    req.on('timeout', () => req.destroy(new Error(`${method} ${target}: no reply in time`)));
    req.on('error', reject);
    req.end(payload);
  });
}

// A deterministic sequence of choices, so a failing run can be repeated: choose(n) is below n.
// The state's high bits, since the low ones of this generator repeat after a few steps.
function chooser(start) {
  let state = start;
  return (n) => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return Math.floor(state / 65536) % n;
  };
}

// A URL-encoded form body of fields, as a browser sends it (CR LF line breaks kept as given).
function formBody(fields) {
  return new URLSearchParams(fields).toString();
}

const form = { 'Content-Type': 'application/x-www-form-urlencoded' };

// The page text a view page shows, with the template's HTML escaping undone.
function viewedText(html) {
  const match = /<div class="text">([\s\S]*?)<\/div>/.exec(html);
  if (!match) return null;
  return match[1].replace(/&(lt|gt|quot|#34|#39|amp);/g, (_, name) => (
    { lt: '<', gt: '>', quot: '"', '#34': '"', '#39': "'", amp: '&' })[name]);
}

// The text of the section of docs/deploy.md under the heading "## title", to its next "## ".
function guideSection(title) {
  const doc = fs.readFileSync(path.join(repository, 'docs', 'deploy.md'), 'utf8');
  const start = doc.indexOf(`\n## ${title}\n`);
  if (start < 0) throw new Error(`docs/deploy.md has no section "${title}"`);
  const body = doc.slice(start + title.length + 5);
  const end = body.search(/^## /m);
  return end < 0 ? body : body.slice(0, end);
}

module.exports = {
  SKIP, STEP_MS, repository, brindleBinary, passwdBinary, deployDir, poll, freePort, accepts, tempDir, removeDir,
  findProgram, requireProgram, childPids, Child, copySite, startBrindle, makeCertificate, fillSiteConfig, Nginx,
  request, formBody, form, viewedText, guideSection, chooser,
};
