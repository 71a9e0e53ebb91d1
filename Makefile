# Front door for the usual tasks; CMake + Ninja do the work.
#   make run   [ARGS="--port 2323 -v"]   build (Release) and start the host
#   make test  [SANITIZE=address,undefined] [WERROR=1]
#   make bench [BENCH_SECONDS=60]        micro-benchmarks and a load run, one table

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

.PHONY: all run build test bench clean deps

all: build

deps:
	@sh scripts/check-deps.sh

build: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DOVALHUB_TESTS=OFF $(WERROR_FLAG)
	cmake --build $(RELEASE_DIR) -j $(JOBS)

run: build
	./$(RELEASE_DIR)/ovalhub $(ARGS)

test: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(TEST_TYPE) -DOVALHUB_SANITIZE=$(SANITIZE) $(WERROR_FLAG)
	cmake --build $(TEST_DIR) -j $(JOBS)
	ctest --test-dir $(TEST_DIR) --output-on-failure -j $(JOBS)

bench: deps
	@sh scripts/check-bench-deps.sh
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOVALHUB_TESTS=OFF -DOVALHUB_BENCH=ON $(WERROR_FLAG)
	cmake --build build/bench -j $(JOBS)
	BENCH_SECONDS=$(BENCH_SECONDS) bench/run.sh build/bench

clean:
	rm -rf build
