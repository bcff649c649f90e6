#!/bin/sh
# Installs the Debian packages that building and testing Brindle need, when they are missing.
# --build: only what building and packaging need (a production build, -DBUILD_TESTING=OFF).
set -e
packages="g++ cmake make pkg-config libboost1.81-dev libre2-dev libctemplate-dev libmimalloc-dev"
# Line diffs of a page's revisions (header-only).
packages="$packages libdtl-dev"
# Password hashing and session signing.
packages="$packages libsodium-dev"
# The page index: full-text search in SQLite (FTS5).
packages="$packages libsqlite3-dev"
# Contact mail: header encoding and address parsing.
packages="$packages libgmime-3.0-dev"
# Uploads: their type from their content (libmagic), and a photo's location found and taken out
# of its EXIF data (libexif).
packages="$packages libmagic-dev libexif-dev"
# Markdown pages: CommonMark with GitHub's tables, strikethrough, autolinks and task lists.
packages="$packages libcmark-gfm-dev libcmark-gfm-extensions-dev"
# Packaging (cpack -G DEB); git names the commit in the package's version.
packages="$packages dpkg-dev file git"
# The tests: GoogleTest, an SMTP server, the browser, the service unit, nginx with TLS in front.
testing="netbase libgtest-dev python3-aiosmtpd chromium chromium-driver systemd strace nginx openssl"
# The mail recipe's test: postfix in a network namespace of its own (ip brings its loopback up).
testing="$testing postfix iproute2"
# The tests' matchers (gmock); CI's format and static checks (.ci/run: clang-tidy, and clang's
# analysis of the locks), pinned to one release so every machine agrees.
testing="$testing libgmock-dev clang-format-19 clang-tidy-19 clang-19"
[ "$1" = "--build" ] || packages="$packages $testing"
# --fuzz: also clang 19 and its sanitizer runtimes, for the fuzz targets (scripts/fuzz).
if [ "$1" = "--fuzz" ]; then packages="$packages clang-19 libclang-rt-19-dev"; fi
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
# The browser tests run on Node.js with npm; a Node.js installed outside Debian's packages
# (which brings its own npm) serves as well.
if [ "$1" != "--build" ]; then
  command -v node >/dev/null 2>&1 || missing="$missing nodejs"
  command -v npm >/dev/null 2>&1 || missing="$missing npm"
fi
if [ -n "$missing" ] && [ "$(id -u)" -eq 0 ]; then
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
  # The tests start nginx processes of their own; the system's, which the package starts and
  # enables, is not wanted on a development machine (port 80 stays free).
  case " $missing " in
    *" nginx "*)
      invoke-rc.d nginx stop >/dev/null 2>&1 || true
      systemctl disable --quiet nginx || true ;;
  esac
  # So with postfix: the test runs its own, and port 25 stays free.
  case " $missing " in
    *" postfix "*)
      invoke-rc.d postfix stop >/dev/null 2>&1 || true
      systemctl disable --quiet postfix || true ;;
  esac
elif [ -n "$missing" ]; then
  echo "Missing packages. Run as root:"
  # Without a terminal's answers, postfix's configuration dialog would stop the install.
  echo "  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y$missing"
  exit 1
fi
# Then the browser tests' node modules, from package-lock.json: here, so the tests themselves
# need no registry; again only when the lock file is newer than node_modules/. Debian's Chromium
# serves, so no browser is downloaded.
cd "$(dirname "$0")"
if [ "$1" != "--build" ] && { [ ! -d node_modules ] || [ package-lock.json -nt node_modules ]; }; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
fi
