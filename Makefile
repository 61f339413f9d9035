# The two entry points of a fresh machine: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
# The libraries' optimisation and how many files a batch holds (see below).
OPT ?= -O2
BATCH ?= 8

.PHONY: run test build configure setup setup-tests clean

setup:
	@scripts/setup.sh

setup-tests:
	@scripts/setup.sh --tests

# Optimised, without debug information: debug information doubles the time of
# the heaviest translation units. Files are compiled in batches (a unity build)
# to parse the shared headers and instantiate their templates once per batch:
# the files of one target must not give one name to two things, even in
# unnamed namespaces. A developer's own build dir can use any type and build
# file by file.
configure:
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_FLAGS_RELEASE="$(OPT) -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="$(OPT) -DNDEBUG" \
	  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=$(BATCH) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Builds the executable alone (the test programs are built by `test`) and
# starts the default mode (daemon plus web UI).
run: setup configure
	@cmake --build $(BUILD) -j $(JOBS) --target zazu
	$(BUILD)/zazu

# Builds everything and runs every test, in a build dir of its own: the
# libraries are optimised less and the batches are larger than for `run`,
# which takes a fifth to a quarter off the build on a two-core machine (the
# suite spends its time waiting on peers, not in the libraries' code). A
# batch of 16 holds the files of two batches of 8, so a name given twice in a
# batch of `run` is caught here too.
test: BUILD = build-test
test: OPT = -O1
test: BATCH = 16
test: setup-tests build
	@scripts/test.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-test
