# The two entry points of a fresh machine: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test build configure setup setup-tests clean

setup:
	@scripts/setup.sh

setup-tests:
	@scripts/setup.sh --tests

# Optimised, without debug information: debug information doubles the time of
# the heaviest translation units. Files are compiled in batches (a unity build)
# to parse the shared headers once per batch: the files of one target must not
# give one name to two things, even in unnamed namespaces. A developer's own
# build dir can use any type and build file by file.
configure:
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
	  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8 >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Builds the executable alone (the test programs are built by `test`) and
# starts the default mode (daemon plus web UI).
run: setup configure
	@cmake --build $(BUILD) -j $(JOBS) --target zazu
	$(BUILD)/zazu

# Builds everything and runs every test.
test: setup-tests build
	@scripts/test.sh $(BUILD)

clean:
	rm -rf $(BUILD)
