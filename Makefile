# The two commands a new user needs: `make run` and `make test`; `make deb` builds the Debian
# package.
JOBS ?= $(shell nproc)
PORT ?= 12005
# The web listener: the TCP port + 75 (12080 beside 12005) unless given.
WEBPORT ?= $(shell echo $$(($(PORT) + 75)))
# `make fuzz`: seconds of fuzzing per target, or executions per target when FUZZ_RUNS is given.
FUZZ_SECONDS ?= 60
FUZZ_RUNS ?=
RELEASE := build/release
ASAN := build/asan

.PHONY: all deps build test run bench fuzz deb clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(RELEASE) -j $(JOBS)

# Every test, built with AddressSanitizer and UndefinedBehaviorSanitizer.
test: deps
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DVORDAD_SANITIZE=ON -DVORDAD_WERROR=ON -DVORDAD_BENCH=OFF >/dev/null
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS)

# A demo site in build/demo-site, served in the foreground on port $(PORT), and to browsers on
# $(WEBPORT); Ctrl-C stops it. The picture converter goes into the site's folder, where an
# import starts it.
run: build
	scripts/demo-site.sh build/demo-site
	cp -f $(RELEASE)/gif2png build/demo-site/gif2png
	scripts/serve-demo.sh $(RELEASE)/vordad build/demo-site $(PORT) $(WEBPORT)

bench: build
	@for b in $(RELEASE)/bench/*_bench; do [ -x "$$b" ] && "$$b"; done

# Every fuzzing target, built with clang in build/fuzz, for FUZZ_SECONDS each (default 60) or
# FUZZ_RUNS executions, two side by side (see fuzz/README.md). Not part of `make test`, which runs
# their seeds.
fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_RUNS=$(FUZZ_RUNS) fuzz/run.sh build/fuzz

# build/vordad_VERSION_ARCH.deb, from a Release tree of its own installed under /usr (see README,
# "Installing as a service").
deb: deps
	JOBS=$(JOBS) scripts/build-deb.sh build/package build

clean:
	rm -rf build
