# Front of the CMake build. `make run` plays the demo sample; `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 4)
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: setup configure build run test bench clean format tidy install uninstall deb man

# A plain `make` builds and installs nothing: `make run` and `make test` install what they need.
.DEFAULT_GOAL := build

# What the programs and the demo are built from: `make run` builds only these.
PROGRAMS = voxta voxtag dirvox demo_samples graphics_drivers

setup:
	@scripts/setup test

# cmake's own words are shown when it fails, not when all is well.
configure:
	@out=$$(cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo 2>&1) || { printf '%s\n' "$$out" >&2; exit 1; }

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run:
	@scripts/setup run
	@$(MAKE) --no-print-directory configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)
	$(BUILD)/voxta $(BUILD)/demo.voc

test:
	@scripts/setup test
	@$(MAKE) --no-print-directory build
	@cmake --build $(BUILD) -j $(JOBS) --target test_builds
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The benchmarks and the fidelity measure (tools/bench.sh): figures, not tests.
bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target bench

# Installs under $(DESTDIR)$(PREFIX); the list of what was installed stays in the build folder,
# for `make uninstall`.
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"
	@cp $(BUILD)/install_manifest.txt $(BUILD)/installed_files.txt

uninstall:
	@DESTDIR="$(DESTDIR)" scripts/uninstall $(BUILD)/installed_files.txt

# The Debian package, in the build folder.
deb: build
	@cd $(BUILD) && cpack -G DEB

# Refreshes the committed roff pages from their scdoc sources.
man: build
	@for page in voxta.1 voxtag.1 dirvox.1 voxtane-machine.7; do cp $(BUILD)/man/$$page man/$$page; done

clean:
	rm -rf $(BUILD)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

# clang-tidy with .clang-tidy over our sources (src/, apps/, tests/, tools/), from the build's
# compile commands; fails on any finding, which it lists (the whole output: $(BUILD)/tidy.log).
tidy: configure
	@run-clang-tidy -quiet -p $(BUILD) -j $(JOBS) '^$(CURDIR)/(src|apps|tests|tools)/' >$(BUILD)/tidy.log 2>&1; \
	  status=$$?; \
	  findings=$$(sed 's/\x1b\[[0-9;]*m//g' $(BUILD)/tidy.log | grep -E '^/.*: (warning|error):' | sort -u); \
	  if [ -n "$$findings" ] || [ $$status -ne 0 ]; then \
	    printf '%s\n' "$$findings"; echo "make tidy: findings (or a failed run), see $(BUILD)/tidy.log"; exit 1; \
	  fi
