# One entry point. Every target runs the setup step first.
#   make images : build/target/pcd_service_pei.efi, build/target/status_code_dispatch_pei.efi
#   make test   : all three flavours built, every test through CTest
#   make run    : the main job
#   make qemu   : the sample platform as a ROM, booted on QEMU from the reset vector
#   make qemu-debug : the same, halted with the gdb stub and a gdb script
BUILD   := $(CURDIR)/build
JOBS    ?= $(shell nproc)
CMAKE   := cmake -G Ninja -Wno-dev

.PHONY: all setup images host32 host64 fuzz32 test run qemu qemu-debug bench fuzz clean

all: images host32 host64

setup:
	@bash scripts/setup.sh

images: setup
	@# The compile flags come from the toolchain file at the first configure only.
	@if [ cmake/ia32-pe.toolchain.cmake -nt $(BUILD)/target/CMakeCache.txt ]; then rm -rf $(BUILD)/target; fi
	@$(CMAKE) -S . -B $(BUILD)/target -DPEI_FLAVOUR=target \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/ia32-pe.toolchain.cmake >/dev/null
	@cmake --build $(BUILD)/target -j $(JOBS)

host32: setup
	@$(CMAKE) -S . -B $(BUILD)/host32 -DPEI_FLAVOUR=host32 >/dev/null
	@cmake --build $(BUILD)/host32 -j $(JOBS)

host64: setup images
	@$(CMAKE) -S . -B $(BUILD)/host64 -DPEI_FLAVOUR=host64 -DPEI_IMAGE_DIR=$(BUILD)/target >/dev/null
	@cmake --build $(BUILD)/host64 -j $(JOBS)

fuzz32: setup
	@CC=clang CXX=clang++ $(CMAKE) -S . -B $(BUILD)/fuzz32 -DPEI_FLAVOUR=fuzz32 >/dev/null
	@cmake --build $(BUILD)/fuzz32 -j $(JOBS)

test: images host32 host64
	@cd $(BUILD)/host32 && ctest --output-on-failure -j $(JOBS)
	@cd $(BUILD)/host64 && ctest --output-on-failure -j $(JOBS)

run: images host64
	@bash emulator/run_sample.sh $(BUILD)/target $(BUILD)/host64

qemu: images host64
	@bash qemu_foundation/run_qemu.sh $(BUILD)/target $(BUILD)/host64 $(BUILD)/qemu

qemu-debug: images host64
	@bash qemu_foundation/run_qemu.sh $(BUILD)/target $(BUILD)/host64 $(BUILD)/qemu --debug --timeout 3600

bench: setup
	@bash bench/run_bench.sh

fuzz: setup
	@bash fuzz/run_fuzz.sh

clean:
	rm -rf $(BUILD)
