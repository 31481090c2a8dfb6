# Sourced: the ROM booted halted under QEMU's gdb stub, for a gdb session.
#   debug_boot TARGET_BUILD HOST64_BUILD OUT_DIR LOG [RUN_QEMU_OPTION...]
# runs run_qemu.sh --debug (with the options given, such as --rom FILE) in
# the background on a port of its own, its output in LOG, and waits until
# the stub listens: debug_boot_pid is that run's process,
# debug_boot_script the script for gdb (OUT_DIR/NAME.gdb, NAME the layout's
# folder). Status 3 when no script was written (the run is stopped then).
debug_boot() {
  local here port
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  port=$((20000 + RANDOM % 20000))
  bash "$here/run_qemu.sh" "$1" "$2" "$3" --debug --gdb-port $port --timeout 60 "${@:5}" > "$4" 2>&1 &
  debug_boot_pid=$!
  for _ in $(seq 100); do
    grep -q "gdb stub on" "$4" && break
    sleep 0.1
  done
  debug_boot_script=$(sed -n 's/^run_qemu: in another shell: gdb -x //p' "$4")
  [ -n "$debug_boot_script" ] && [ -f "$debug_boot_script" ] || { kill "$debug_boot_pid" 2>/dev/null; return 3; }
}
