# Front door for the usual tasks; CMake + Ninja do the work.
#   make run   [ARGS="--port 2323 -v"]   build (Release) and start the host
#   make test  [SANITIZE=address,undefined] [WERROR=1]
#   make test-threads   the tests where threads meet, under ThreadSanitizer
#   make bench [BENCH_SECONDS=60]        micro-benchmarks and a load run, one table
#   make bench-many [RACES="1 10 20 40"] [BENCH_SECONDS=60]   that many hosts with a
#              full field each side by side: their CPU, lateness and the knee
#   make windows        cross-compile for Windows (mingw-w64) and pack the zip
#   make test-windows   the unit tests and one race, Windows builds under Wine
#   make fuzz  [FUZZ_SECONDS=180] [FUZZ_TARGETS="intake arq"]   build the libFuzzer
#              targets with clang and run each for the set time
#   make test-pcap      a race through the sniffer with --pcap, checked by
#              tshark with the project's Wireshark dissector
#   make soak  [SOAK_SECONDS=600]   full field of simulated cars with faults and
#              hostile clients against a running host
#   make deb            the Debian package (CPack): programs, systemd unit,
#              configuration, manual page, operator README
#   make test-deb       builds it, installs it with dpkg, checks it, removes it (root)
#   make test-dosbox    races through real DOSBox's modem, one DOSBox per car
#              [DOSBOX_CASES="plain-3-115200 plain-1-57600 telnet-3-115200"]
#   make test-prometheus   a host with simulated cars scraped by Debian's
#              Prometheus server, its series checked through the server's API
#   make test-browser   the live timing and admin pages in headless Chromium
#              (screenshots in build/release/browser/; DOCS_SHOT=1 also
#              renews docs/live-timing.png, the documentation's picture)
#   make lint  [LINT_BASE=<rev>] [LINT_ALL=1] [LINT_TIDY_ALL=1]   the layers'
#              includes, clang-format (check only) and clang-tidy over the C++
#              files changed since LINT_BASE (scripts/lint.sh says which base
#              it takes by default); LINT_ALL=1 checks every file

JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
SANITIZE ?=
WERROR   ?= 0
ARGS     ?=
BENCH_SECONDS ?= 60
comma := ,

ifeq ($(WERROR),1)
  WERROR_FLAG := -DOVALHUB_WERROR=ON
else
  WERROR_FLAG := -DOVALHUB_WERROR=OFF
endif

ifeq ($(SANITIZE),)
  TEST_DIR := build/debug
  TEST_TYPE := Debug
else
  TEST_DIR := build/san-$(subst $(comma),-,$(SANITIZE))
  TEST_TYPE := RelWithDebInfo
endif

RELEASE_DIR := build/release

FUZZ_SECONDS ?= 180
FUZZ_TARGETS ?=
FUZZ_DIR     := build/fuzz
SOAK_SECONDS ?= 600
# The soak runs the same Release build as make run: built once.
SOAK_DIR     := $(RELEASE_DIR)
SOAK_ARGS    ?=

.PHONY: all run build test test-threads bench bench-many clean deps windows-deps windows test-windows fuzz fuzz-build fuzz-deps soak \
        dosbox-deps test-dosbox test-pcap deb deb-deps test-deb browser-deps test-browser lint lint-deps \
        prometheus-deps test-prometheus

all: build

deps:
	@sh scripts/check-deps.sh

build: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DOVALHUB_TESTS=OFF $(WERROR_FLAG)
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# The live timing page on 127.0.0.1:8080 beside the console.
run: build
	./$(RELEASE_DIR)/ovalhub --http 8080 $(ARGS)

test: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(TEST_TYPE) -DOVALHUB_SANITIZE=$(SANITIZE) $(WERROR_FLAG)
	cmake --build $(TEST_DIR) -j $(JOBS)
	ctest --test-dir $(TEST_DIR) --output-on-failure -j $(JOBS)

# The tests where threads hand work to each other (the wake-up of the loop,
# the operator's line queue, the idle host's sleep, the sleep between ticks, two races in one process)
# built with ThreadSanitizer in a folder of their own (the one make test
# SANITIZE=thread uses, which runs every test); TSan and ASan do not combine.
# At -O1: GCC 12 with TSan at -O2 reports out-of-bounds copies inside the
# standard library's inlined code that are not there.
THREAD_DIR   := build/san-thread
THREAD_TESTS ?= WakeSignal|CommandQueue|ReadLines|IdleHost|TickRead|TwoRaces
# Only the test programs that hold them (and what those start) are built.
THREAD_PROGRAMS ?= ovalhub_platform_tests ovalhub_host_tests ovalhub_e2e_tests
test-threads: deps
	cmake -S . -B $(THREAD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DOVALHUB_SANITIZE=thread $(WERROR_FLAG)
	cmake --build $(THREAD_DIR) -j $(JOBS) --target $(THREAD_PROGRAMS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 $(TSAN_OPTIONS)" \
	  ctest --test-dir $(THREAD_DIR) --output-on-failure -j $(JOBS) -R '$(THREAD_TESTS)'

bench: deps
	@sh scripts/check-bench-deps.sh
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOVALHUB_TESTS=OFF -DOVALHUB_BENCH=ON $(WERROR_FLAG)
	cmake --build build/bench -j $(JOBS)
	BENCH_SECONDS=$(BENCH_SECONDS) bench/run.sh build/bench

# Many races on this machine: for each count in RACES, that many hosts side by
# side with a full field each; one row per count and the knee.
RACES ?= 1 10 20 40
bench-many: deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOVALHUB_TESTS=OFF -DOVALHUB_BENCH=ON $(WERROR_FLAG)
	cmake --build build/bench -j $(JOBS) --target ovalhub ovalhub_load
	mkdir -p build/bench/bench-results/many
	build/bench/bench/load/ovalhub_load --ovalhub build/bench/ovalhub --seconds $(BENCH_SECONDS) \
	  --races "$(RACES)" --logs build/bench/bench-results/many

# Windows builds: cross-compiled with mingw-w64, run under Wine with a private
# prefix under build/ and without Wine's debug chatter.
WIN_DIR      := build/windows
WIN_TEST_DIR := build/windows-test
WIN_CMAKE    := -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake $(WERROR_FLAG)
WINE_ENV     := WINEDEBUG=-all WINEPREFIX=$(CURDIR)/build/wine
WIN_SIM      := $(WIN_DIR)/tools/ovalhub-sim/ovalhub-sim.exe

test-pcap: deps
	@sh scripts/check-pcap-deps.sh
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DOVALHUB_TESTS=OFF $(WERROR_FLAG)
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	bash scripts/pcap-race.sh $(RELEASE_DIR)

windows-deps:
	@sh scripts/check-windows-deps.sh

# Release at -O2, the tests at -O1 without debug information: the cross GCC 12
# reports overlapping or out-of-bounds copies inside the standard library's
# inlined string and vector code at higher levels that are not there.
windows: windows-deps
	cmake -S . -B $(WIN_DIR) $(WIN_CMAKE) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
	  -DOVALHUB_TESTS=OFF
	cmake --build $(WIN_DIR) -j $(JOBS)
	sh scripts/pack-windows.sh $(WIN_DIR)

# The race runs the packed programs.
test-windows: windows
	cmake -S . -B $(WIN_TEST_DIR) $(WIN_CMAKE) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O1
	cmake --build $(WIN_TEST_DIR) -j $(JOBS)
	$(WINE_ENV) ctest --test-dir $(WIN_TEST_DIR) --output-on-failure
	@if [ -f $(WIN_SIM) ]; then \
	  $(WINE_ENV) bash scripts/windows-race.sh $(WIN_DIR)/ovalhub.exe $(WIN_SIM); \
	else \
	  echo "windows race: skipped, this tree has no ovalhub-sim yet"; \
	fi

fuzz-deps: deps
	@sh scripts/check-fuzz-deps.sh

fuzz-build: fuzz-deps
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DOVALHUB_FUZZ=ON -DOVALHUB_TESTS=OFF $(WERROR_FLAG)
	cmake --build $(FUZZ_DIR) -j $(JOBS)

fuzz: fuzz-build
	sh fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

soak: deps
	cmake -S . -B $(SOAK_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DOVALHUB_TESTS=OFF $(WERROR_FLAG)
	cmake --build $(SOAK_DIR) -j $(JOBS)
	@if [ -x $(SOAK_DIR)/tools/soak/ovalhub-soak ] && [ -x $(SOAK_DIR)/tools/ovalhub-sim/ovalhub-sim ]; then \
	  $(SOAK_DIR)/tools/soak/ovalhub-soak --host $(SOAK_DIR)/ovalhub --sim $(SOAK_DIR)/tools/ovalhub-sim/ovalhub-sim \
	    --seconds $(SOAK_SECONDS) --work $(SOAK_DIR)/run $(SOAK_ARGS); \
	else echo "soak: needs tools/ovalhub-sim (not in this tree yet)"; fi

DEB_DIR := build/deb

deb-deps: deps
	@sh scripts/check-deb-deps.sh

# At -O2, as Debian builds its packages.
deb: deb-deps
	cmake -S . -B $(DEB_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
	  -DCMAKE_INSTALL_PREFIX=/usr -DOVALHUB_TESTS=OFF \
	  -DOVALHUB_PACKAGE=ON $(WERROR_FLAG)
	cmake --build $(DEB_DIR) -j $(JOBS)
	rm -f $(DEB_DIR)/ovalhub_*.deb
	cd $(DEB_DIR) && cpack -G DEB

test-deb: deb
	bash scripts/test-deb.sh $(DEB_DIR)

dosbox-deps:
	@sh scripts/check-dosbox-deps.sh

# The Release host and sim; logs in $(RELEASE_DIR)/dosbox-rig/<case>/.
DOSBOX_CASES ?=
test-dosbox: dosbox-deps build
	bash tools/dosbox-rig/run.sh $(RELEASE_DIR) $(DOSBOX_CASES)

prometheus-deps:
	@sh scripts/check-prometheus-deps.sh

# The Release host and sim, three cars in a practice, scraped every second.
test-prometheus: prometheus-deps build
	bash scripts/prometheus-scrape.sh $(RELEASE_DIR)

browser-deps:
	@sh scripts/check-browser-deps.sh

# The Release host and sim, three cars, the pages driven through Debian's Chromium.
test-browser: browser-deps build
	cd tests/browser && OVALHUB_BIN=$(CURDIR)/$(RELEASE_DIR)/ovalhub \
	  OVALHUB_SIM=$(CURDIR)/$(RELEASE_DIR)/tools/ovalhub-sim/ovalhub-sim \
	  OUT_DIR=$(CURDIR)/$(RELEASE_DIR)/browser $(if $(filter 1,$(DOCS_SHOT)),DOCS_DIR=$(CURDIR)/docs) \
	  node --test --test-reporter=tap pages.test.mjs

lint-deps:
	@sh scripts/check-lint-deps.sh

# clang-tidy needs only a configured tree (build/lint), not a build.
LINT_BASE     ?=
LINT_ALL      ?= 0
LINT_TIDY_ALL ?= 0
LINT_JOBS     ?= $(JOBS)
lint: deps lint-deps
	LINT_BASE=$(LINT_BASE) LINT_ALL=$(LINT_ALL) LINT_TIDY_ALL=$(LINT_TIDY_ALL) LINT_JOBS=$(LINT_JOBS) \
	  sh scripts/lint.sh

clean:
	rm -rf build
