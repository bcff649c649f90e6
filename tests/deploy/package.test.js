// What `cmake --install` and `cpack -G DEB` make of the build: the server and brindle-passwd, the sample
// deployment and the service unit in their places, and a Debian package for /usr whose
// dependencies are the packages of the libraries the server links.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { removeDir, repository, requireProgram, tempDir } = require('./support');

const buildDir = process.env.BRINDLE_BUILD_DIR || path.join(repository, 'build');

// The sample deployment, as paths relative to site/.
const SITE_FILES = ['.env', 'data/Welcome.txt', 'static/style.css', 'static/favicon.ico', 'templates/changes.atom',
  'templates/robots.txt', 'templates/sitemap.xml', 'templates/site_name.txt',
  ...['base', 'changes', 'contact', 'contact_queued', 'contact_sent', 'delete', 'deleted', 'diff', 'edit', 'files',
    'history', 'home', 'login', 'pages', 'rename', 'revision', 'search', 'view', '404'].map((name) => `templates/${name}.html`)];

let dir;

before(() => { dir = tempDir('brindle-package-'); });
after(() => removeDir(dir));

// The package that holds file, under any of the names a merged /usr gives it.
function owningPackage(file) {
  const real = fs.realpathSync(file);
  const toggled = (p) => (p.startsWith('/usr/') ? p.slice(4) : `/usr${p}`);
  for (const candidate of [file, real, toggled(file), toggled(real)]) {
    const found = spawnSync('dpkg', ['--search', candidate], { encoding: 'utf8' });
    if (found.status === 0) return found.stdout.split(':')[0];
  }
  return null;
}

const run = (program, args) => execFileSync(program, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });

test('cmake --install puts the server, the sample deployment and units that name the server under the prefix', () => {
  const prefix = path.join(dir, 'prefix');
  run('cmake', ['--install', buildDir, '--prefix', prefix]);

  const binary = path.join(prefix, 'bin', 'brindle');
  fs.accessSync(binary, fs.constants.X_OK);
  fs.accessSync(path.join(prefix, 'bin', 'brindle-passwd'), fs.constants.X_OK);
  for (const file of SITE_FILES) {
    const installed = fs.readFileSync(path.join(prefix, 'share/brindle/site', file));
    assert.deepEqual(installed, fs.readFileSync(path.join(repository, 'site', file)), file);
  }
  assert.ok(fs.existsSync(path.join(prefix, 'share/brindle/nginx.conf')));

  const units = path.join(prefix, 'lib/systemd/system');
  assert.match(fs.readFileSync(path.join(units, 'brindle.service'), 'utf8'), new RegExp(`^ExecStart=${binary}$`, 'm'));
  const instance = fs.readFileSync(path.join(units, 'brindle@.service'), 'utf8');
  assert.match(instance, new RegExp(`^ExecStart=${binary}$`, 'm'));
  assert.match(instance, /^\[Service\]\nEnvironment=PORT=%i$/m);
  // brindle@8081.service is the template's instance for port 8081.
  for (const unit of ['brindle.service', 'brindle@8081.service']) {
    const verify = spawnSync(requireProgram('systemd-analyze'), ['verify', path.join(units, unit)],
      { encoding: 'utf8' });
    assert.equal(verify.status, 0, verify.stderr);
    assert.equal(verify.stderr, '', unit);
  }
});

test('cpack -G DEB makes a package for /usr with the libraries\' packages as dependencies', () => {
  const out = path.join(dir, 'cpack');
  run(requireProgram('cpack'), ['-G', 'DEB', '-B', out, '--config', path.join(buildDir, 'CPackConfig.cmake')]);
  const debs = fs.readdirSync(out).filter((f) => /^brindle_.*\.deb$/.test(f));
  assert.equal(debs.length, 1, `one package in ${fs.readdirSync(out)}`);
  const deb = path.join(out, debs[0]);
  const field = (name) => run('dpkg-deb', ['--field', deb, name]).trim();

  assert.equal(field('Package'), 'brindle');
  // The version names the commit, by its time first, so a package of a later commit upgrades.
  const commit = spawnSync('git', ['-C', repository, 'log', '-1', '--format=%cd.%h', '--date=format-local:%Y%m%d%H%M%S'],
    { encoding: 'utf8', env: { ...process.env, TZ: 'UTC' } });
  if (commit.status === 0) assert.equal(field('Version'), `0.1.0+git${commit.stdout.trim()}`);
  assert.equal(spawnSync('dpkg', ['--compare-versions', field('Version'), 'ge', '0.1.0']).status, 0);
  assert.equal(field('Architecture'), run('dpkg', ['--print-architecture']).trim());
  // Each library the programs link comes from a package the .deb depends on (the libraries
  // those load come with their own packages' dependencies).
  const depends = new Set(field('Depends').split(',').map((d) => d.trim().split(/[\s:]/)[0]));
  const libraries = ['brindle', 'brindle-passwd'].flatMap((program) => {
    const binary = path.join(buildDir, program);
    const needed = new Set([...run('objdump', ['-p', binary]).matchAll(/^\s*NEEDED\s+(\S+)$/gm)].map((m) => m[1]));
    return run('ldd', [binary]).split('\n').map((line) => /^\s*(\S+) => (\/\S+)/.exec(line))
      .filter((m) => m && needed.has(m[1])).map((m) => m[2]);
  });
  assert.ok(libraries.length > 0);
  for (const library of libraries) {
    const name = owningPackage(library);
    assert.ok(name, `no package owns ${library}`);
    assert.ok(depends.has(name), `${library} comes from ${name}, which Depends (${[...depends]}) lacks`);
  }

  // Everything under /usr; the deployment in /var/lib/brindle is made by postinst, so an
  // upgrade never writes over it.
  const files = run('dpkg-deb', ['--contents', deb]).split('\n').filter(Boolean)
    .map((line) => line.split(/\s+/).slice(5).join(' ')).filter((p) => !p.endsWith('/'));
  assert.deepEqual(files.filter((f) => !f.startsWith('./usr/')), []);
  const expected = ['./usr/bin/brindle', './usr/bin/brindle-passwd', './usr/share/brindle/nginx.conf',
    './usr/lib/systemd/system/brindle.service', './usr/lib/systemd/system/brindle@.service',
    ...SITE_FILES.map((f) => `./usr/share/brindle/site/${f}`)];
  assert.deepEqual(files.sort(), expected.sort());

  const root = path.join(dir, 'root');
  run('dpkg-deb', ['--extract', deb, root]);
  const unit = fs.readFileSync(path.join(root, 'usr/lib/systemd/system/brindle.service'), 'utf8');
  assert.match(unit, /^ExecStart=\/usr\/bin\/brindle$/m);

  const control = path.join(dir, 'control');
  run('dpkg-deb', ['--control', deb, control]);
  for (const script of ['postinst', 'prerm', 'postrm']) {
    const file = path.join(control, script);
    assert.equal(fs.statSync(file).mode & 0o777, 0o755, script);
    assert.equal(spawnSync('sh', ['-n', file]).status, 0, `${script} parses`);
  }
});
