// deploy/brindle.service as systemd reads it, without a running systemd: it verifies, its
// sandbox scores as exposed as little as intended, and its system call filter lets through
// every call the server makes while it serves.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {
  Child, brindleBinary, passwdBinary, childPids, copySite, deployDir, form, formBody, freePort, poll, removeDir,
  request, requireProgram, tempDir,
} = require('./support');
const { startRelay } = require('../e2e/relay');

// The most `systemd-analyze security` may find exposed in the unit (0 is best, 10 worst).
const MOST_EXPOSURE = 1.0;

let dir;
let unit;

before(() => {
  dir = tempDir('brindle-unit-');
  // The unit as installed for this build: ExecStart names the binary under test.
  const text = fs.readFileSync(path.join(deployDir, 'brindle.service'), 'utf8');
  assert.match(text, /^ExecStart=\/usr\/bin\/brindle$/m);
  unit = path.join(dir, 'brindle.service');
  fs.writeFileSync(unit, text.replace(/^ExecStart=\/usr\/bin\/brindle$/m, `ExecStart=${brindleBinary}`));
});

after(() => removeDir(dir));

function systemdAnalyze(...args) {
  return spawnSync(requireProgram('systemd-analyze'), args, { encoding: 'utf8' });
}

test('systemd-analyze verify finds nothing to say about the unit', () => {
  const result = systemdAnalyze('verify', unit);
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stderr + result.stdout, '');
});

test('the unit bounds the memory the server may take', () => {
  // Above the request bodies, two 64 MiB password checks and the connections' buffers that the
  // server holds at its busiest, about 500 MiB (docs/deploy.md); MemoryMax ends it before it
  // starves the machine.
  const text = fs.readFileSync(unit, 'utf8');
  assert.match(text, /^MemoryHigh=640M$/m);
  assert.match(text, /^MemoryMax=896M$/m);
});

test('systemd-analyze security rates the unit SAFE', (t) => {
  const result = systemdAnalyze('security', '--offline=yes', '--no-pager', unit);
  assert.equal(result.status, 0, result.stderr);
  const overall = /Overall exposure level for brindle\.service: (\d+\.\d+) (\w+)/.exec(result.stdout);
  assert.ok(overall, result.stdout);
  t.diagnostic(overall[0]);
  assert.ok(Number(overall[1]) <= MOST_EXPOSURE, `exposure ${overall[1]} ${overall[2]}:\n${result.stdout}`);
});

// The system calls that the unit's SystemCallFilter= lines allow: the allow lists, less what
// the "~" lines take away, each group (@name) expanded by systemd-analyze.
function allowedSystemCalls(unitText) {
  const groups = new Map();
  const expand = (name, into) => {
    if (!name.startsWith('@')) return into.add(name);
    if (!groups.has(name)) {
      const listed = systemdAnalyze('syscall-filter', name);
      assert.equal(listed.status, 0, listed.stderr);
      groups.set(name, listed.stdout.split('\n').slice(1).map((l) => l.trim()).filter((l) => l && !l.startsWith('#')));
    }
    for (const member of groups.get(name)) expand(member, into);
    return into;
  };
  const allowed = new Set();
  const denied = new Set();
  for (const [, value] of unitText.matchAll(/^SystemCallFilter=(.*)$/gm)) {
    const deny = value.startsWith('~');
    for (const name of value.replace(/^~/, '').split(/\s+/).filter(Boolean)) expand(name, deny ? denied : allowed);
  }
  assert.ok(allowed.size > 0, 'the unit has an allow list');
  for (const name of denied) allowed.delete(name);
  return allowed;
}

// Views, edits, saves, a kept and a delivered contact message and the later delivery of the
// kept one, errors, then the owner's logins once the site in dir is owner-edited: a session
// that makes the server use its files, its sockets, its threads and its password checks.
async function session(port, dir) {
  const go = (options) => request({ port, tls: false, ...options });
  assert.equal((await go({ path: '/' })).status, 200);
  assert.equal((await go({ path: '/view/Welcome' })).status, 200);
  assert.equal((await go({ path: '/view/Fresh' })).status, 302);
  assert.equal((await go({ path: '/edit/Fresh' })).status, 200);
  for (const text of ['first', 'second, over the first']) {
    const saved = await go({ method: 'POST', path: '/save/Fresh', headers: form, body: formBody({ body: text }) });
    assert.equal(saved.status, 302);
  }
  assert.equal((await go({ path: '/view/not-a-title' })).status, 404);
  const contact = {
    method: 'POST', path: '/contact/post', headers: form, body: formBody({ email: 'a@b.example', message: 'hi' }),
  };
  assert.equal((await go(contact)).status, 202);
  const relay = await startRelay();
  try {
    assert.equal((await go(contact)).status, 200);
    // The kept one goes out too, from the outbox, within a second.
    await relay.waitForMessage(1);
  } finally {
    await relay.close();
  }

  const password = 'correct horse battery';
  const set = spawnSync(passwdBinary, [], { cwd: dir, input: `${password}\n`, encoding: 'utf8' });
  assert.equal(set.status, 0, set.stderr);
  const login = (pass) => go({ method: 'POST', path: '/login/', headers: form, body: formBody({ password: pass, next: '/edit/Fresh' }) });
  assert.equal((await login('wrong password')).status, 401);
  const signedIn = await login(password);
  assert.equal(signedIn.status, 302);
  const cookie = signedIn.headers['set-cookie'][0].split(';')[0];
  assert.equal((await go({ path: '/edit/Fresh', headers: { Cookie: cookie } })).status, 200);
}

test('every system call the server makes while it serves passes the unit\'s filter', async (t) => {
  const strace = requireProgram('strace');
  if (spawnSync(strace, ['-f', '-o', '/dev/null', 'true']).status !== 0) {
    t.skip('strace cannot trace here (ptrace is not permitted)');
    return;
  }
  const allowed = allowedSystemCalls(fs.readFileSync(unit, 'utf8'));
  const port = await freePort();
  const site = copySite(port);
  const trace = path.join(dir, 'trace');
  const tracer = new Child(strace, ['-f', '-qq', '-o', trace, brindleBinary],
    { cwd: site, env: { PATH: process.env.PATH, BRINDLE_MAIL_RETRY_SECONDS: '1' } });
  try {
    await tracer.waitForPort(port);
    await session(port, site);
  } finally {
    // The server is strace's child; ending it by its PID ends the trace.
    for (const pid of childPids(tracer.pid)) process.kill(pid, 'SIGKILL');
    await poll('strace to finish', () => !tracer.running());
    removeDir(site);
  }

  const made = new Set();
  for (const line of fs.readFileSync(trace, 'utf8').split('\n')) {
    const call = /^\d+\s+(?:<\.\.\. )?([a-z0-9_]+)[( ]/.exec(line);
    if (call && !line.includes('+++') && !line.includes('---')) made.add(call[1]);
  }
  assert.ok(made.has('accept4') || made.has('accept'), `the trace holds the server's calls: ${[...made]}`);
  const refused = [...made].filter((name) => !allowed.has(name));
  assert.deepEqual(refused, [], `the unit's SystemCallFilter would refuse these calls`);
});
