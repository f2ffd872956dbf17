#!/usr/bin/env bash
# Sets up a Debian 12 machine for Mellora, builds it, and runs one job:
#   ./setup.sh demo   build, then render the built-in demo piece to build/mellora-demo.wav
#   ./setup.sh test   build, then run the whole test suite (plain, ASan+UBSan, TSan)
set -euo pipefail
cd "$(dirname "$0")"
job=${1:-demo}

# Every Debian package the project needs; only the missing ones are installed.
packages=(
  cmake ninja-build g++ pkg-config
  ccache                              # repeated builds (the three test builds, later runs) reuse objects
  clang libclang-rt-14-dev            # sanitizer builds and libFuzzer targets
  clang-format                        # the committed .clang-format is checked before the tests
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev libexpat1-dev zlib1g-dev
  libsndfile1-dev                     # the renderer's audio files
  sox                                 # tests read written audio files back with an independent reader
  dpf-plugins-vst                     # VST instruments we did not write: the tests play them through our host
  libcairo2-dev                       # the window toolkit draws with cairo
  libfreetype-dev                     # ...its text from fonts in memory, through FreeType
  fonts-dejavu-core fonts-liberation2 # the fonts the build embeds in the toolkit (with their licences)
  mda-lv2 liblilv-dev lv2-dev         # the benchmarks render the chord piece through a sampled electric piano too
  libxcb1-dev libxcb-shm0-dev libxcb-xfixes0-dev libxcb-render0-dev libxcb-xtest0-dev
  libxkbcommon-x11-dev libcairo2-dev  # the editor's window: X over XCB, keys, pictures
  xvfb                                # the editor's tests run on a virtual X server
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)
# Objects are cached by content with paths taken relative to the tree, so a second checkout
# of the same sources (another folder, a later run) compiles only what changed.
export CCACHE_BASEDIR="$(pwd)" CCACHE_NOHASHDIR=1
launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# A virtual X server on a free display for the editor's tests (label x11), stopped on exit.
# With MELLORA_X11_REQUIRED set, an x11 test that finds no display fails instead of
# skipping. -noreset: the server must not restart between two tests' connections.
start_xvfb() {
  # The server writes its display number into a plain file: a pipe closed after reading
  # would kill it with SIGPIPE when it writes there again.
  local number_file; number_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$number_file" 2>/dev/null &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do [ -s "$number_file" ] && break; sleep 0.1; done
  display_number=$(head -n1 "$number_file"); rm -f "$number_file"
  [ -n "$display_number" ] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$display_number" MELLORA_X11_REQUIRED=1
  echo "== Xvfb on $DISPLAY"
}
configure_and_build() { # dir, cmake options...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" ${targets:+--target $targets}
}

case "$job" in
  demo)
    # What the demo and an install need: the renderer, the plug-in, the library tool and the
    # factory library (the tests and benchmarks wait for "test"), so that `cmake --install
    # build` works next.
    targets=mellora-installable configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    ./build/tools/mellora-render --demo build/mellora-demo.wav
    echo "Listen to: $(pwd)/build/mellora-demo.wav"
    ;;
  test)
    start_xvfb
    # Here a warning is an error (MELLORA_WERROR) in all three builds; a plain build only shows it.
    configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMELLORA_WERROR=ON
    echo "== Formatting (.clang-format)"
    find . -path './build*' -prune -o -path ./.git -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0 |
      xargs -0 clang-format --dry-run --Werror
    ctest --test-dir build --output-on-failure -j "$jobs"
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer (with fuzz targets)"
    configure_and_build build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
      -DCMAKE_CXX_COMPILER=clang++ -DMELLORA_SANITIZE=ON -DMELLORA_FUZZ=ON -DMELLORA_BENCH=OFF -DMELLORA_WERROR=ON
    ctest --test-dir build-asan --output-on-failure -j "$jobs"
    echo "== ThreadSanitizer (threaded tests)"
    cmake -S . -B build-tsan -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
      -DCMAKE_CXX_COMPILER=clang++ -DMELLORA_TSAN=ON -DMELLORA_BENCH=OFF -DMELLORA_WERROR=ON >/dev/null
    cmake --build build-tsan -j "$jobs" --target mellora_thread_tests
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threads
    ;;
  *)
    echo "usage: $0 demo|test" >&2
    exit 2
    ;;
esac
