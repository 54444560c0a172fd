#!/usr/bin/env python3
"""The players' run: a host and joiners as player processes, each joiner
through a relay (relay.py) to the host, for a while, with disturbances; then
the checker (check.py) over what they logged.

  run.py --build BUILD --out DIR [--duration 900] [--joiners 3] [--quiet]

BUILD holds src/Host/QovPlayer and tools/NetScenario/QovNetScenarioPack.
Everything runs in a network namespace of its own (only its loopback
interface): nothing the players do can reach another machine. Each process
gets a folder under DIR (its pack, its data folder, one log per start);
DIR/driver.log holds what the driver did, DIR/rss.tsv each process's
resident memory and descriptors every 5 seconds.

The plan (times for --duration 900; other durations scale them):
   60 J1 killed (SIGKILL), started again at 70
  120 J2 stopped (SIGSTOP) for 20 s
  180 J3's link cut for 5 s
  240 J1's link slowed to 48 KB/s for 60 s
  330 J3's link stalled for 10 s
  400 J2 leaves its session (its script), joins again at 420; the same
      again at 445, 490 and 535
  480 J3 searches the LAN while joined (its script), then picks its server
  600 the host stops hosting (its script), hosts again at 615
  660 raw peers: 4 identities from 127.0.0.77 flood broadcasts for 60 s;
      one from 127.0.0.78 joins and never reads for 120 s
  end every process gets SIGTERM and is timed to its exit
With --quiet there is none of it.
"""

import argparse
import asyncio
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import relay as relaylib  # noqa: E402

HOST_PORT = 41000


class Player:
    def __init__(self, name, folder, player, env, log, cpus):
        self.name = name
        self.cpus = cpus
        self.folder = folder
        self.player = player
        self.env = env
        self.log = log
        self.proc = None
        self.starts = 0
        self.stamper = None
        self.exit_time = None

    async def start(self, t0):
        self.starts += 1
        data = os.path.join(self.folder, "Data")
        os.makedirs(data, exist_ok=True)
        # The player's output goes through a stamping process of its own
        # (stamp.py) to the run's log.
        read_end, write_end = os.pipe()
        self.stamper = subprocess.Popen([sys.executable, os.path.join(HERE, "stamp.py"), repr(t0),
                                         os.path.join(self.folder, f"run{self.starts}.log")], stdin=read_end)
        os.close(read_end)
        # Pinned to the cores the shared machine gives runs.
        cmd = ["taskset", "-c", self.cpus, self.player]
        self.proc = await asyncio.create_subprocess_exec(*cmd, stdin=subprocess.DEVNULL, stdout=write_end,
                                                         stderr=subprocess.STDOUT, env=self.env,
                                                         cwd=self.folder, start_new_session=True)
        os.close(write_end)
        self.log(f"START {self.name} pid={self.proc.pid} run={self.starts}")

    def signal(self, sig):
        if self.proc and self.proc.returncode is None:
            os.kill(self.proc.pid, sig)

    async def wait(self, timeout):
        try:
            await asyncio.wait_for(self.proc.wait(), timeout)
            return True
        except asyncio.TimeoutError:
            return False


def make_pack(build, folder, settings):
    tool = os.path.join(build, "tools", "NetScenario", "QovNetScenarioPack")
    os.makedirs(folder, exist_ok=True)
    subprocess.run([tool, os.path.join(folder, "QovMain.qpk"), settings], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def lua_settings(d):
    parts = []
    for k, v in d.items():
        parts.append(f"{k} = " + (f'"{v}"' if isinstance(v, str) else repr(v)))
    return "{ " + ", ".join(parts) + " }"


async def main(args):
    out = os.path.abspath(args.out)
    args.build = os.path.abspath(args.build)
    os.makedirs(out, exist_ok=True)
    t0 = time.monotonic()
    driver_log = open(os.path.join(out, "driver.log"), "w", buffering=1)

    def log(text):
        line = f"{time.monotonic() - t0:.3f} {text}"
        driver_log.write(line + "\n")
        if not args.silent:
            print(line, flush=True)

    scale = args.duration / 900.0
    quiet = args.quiet

    def at(seconds):
        return round(seconds * scale, 1)

    player_bin = os.path.join(args.build, "src", "Host", "QovPlayer")
    names = ["H"] + [f"J{i + 1}" for i in range(args.joiners)]
    settings = {"H": {"name": "H", "role": "host", "port": HOST_PORT, "period": args.period}}
    if not quiet:
        settings["H"].update(unhostAt=at(600), rehostAt=at(615))
    for i in range(args.joiners):
        name = f"J{i + 1}"
        settings[name] = {"name": name, "role": "join", "server": f"127.0.0.1:{HOST_PORT + 1 + i}",
                          "hostPort": HOST_PORT + 1 + i, "period": args.period}
    if not quiet and args.joiners >= 2:
        settings["J2"].update(leaveAt=at(400), rejoinAt=at(420), leaveRepeat=args.leave_repeat,
                                leavePeriod=at(45))
    if not quiet and args.joiners >= 3:
        settings["J3"].update(searchAt=at(480))

    players = {}
    for name in names:
        folder = os.path.join(out, name)
        if os.path.isdir(folder):
            shutil.rmtree(folder)
        make_pack(args.build, folder, lua_settings(settings[name]))
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env.update(SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", QOV_CALLING_PATH=folder + "/",
                   QOV_DATA_PATH=os.path.join(folder, "Data") + "/")
        env.pop("QOV_FRAME_SLEEP", None)
        players[name] = Player(name, folder, player_bin, env, log, args.cpus)
        log(f"PACK {name} {lua_settings(settings[name])}")

    relays = {}
    for i in range(args.joiners):
        name = f"J{i + 1}"
        relays[name] = relaylib.Relay(name, HOST_PORT + 1 + i, HOST_PORT, log)
        await relays[name].start()

    rss = open(os.path.join(out, "rss.tsv"), "w", buffering=1)
    rss.write("t\tname\trun\tpid\trss_kb\tfds\n")

    async def sample():
        while True:
            for p in players.values():
                if not p.proc or p.proc.returncode is not None:
                    continue
                try:
                    with open(f"/proc/{p.proc.pid}/status") as f:
                        kb = next((line.split()[1] for line in f if line.startswith("VmRSS:")), "0")
                    fds = len(os.listdir(f"/proc/{p.proc.pid}/fd"))
                except OSError:
                    continue
                rss.write(f"{time.monotonic() - t0:.1f}\t{p.name}\t{p.starts}\t{p.proc.pid}\t{kb}\t{fds}\n")
            # The machine's load beside them: a pause under a load far above
            # its cores says little of the players.
            with open("/proc/loadavg") as f:
                log(f"LOAD {f.read().split()[0]}")
            await asyncio.sleep(5)
    sampler = asyncio.ensure_future(sample())

    async def until(seconds):
        delay = seconds - (time.monotonic() - t0)
        if delay > 0:
            await asyncio.sleep(delay)

    async def raw_peers(start):
        await until(start)
        game = next((r.game_id for r in relays.values() if r.game_id is not None), None)
        if game is None:
            log("RAW no game identifier seen")
            return
        log(f"RAW start game={game:#x}")
        flooding = relaylib.flood(HOST_PORT, game, "127.0.0.77", 4, 2500, at(60), log)
        deaf = relaylib.never_read(HOST_PORT, game, "127.0.0.78", at(120), log)
        sent, _ = await asyncio.gather(flooding, deaf)
        log(f"RAW flood sent={sent}")

    async def plan():
        if quiet:
            return
        j = {n: players.get(n) for n in ("J1", "J2", "J3")}
        steps = []
        if j["J1"]:
            steps += [(at(60), "KILL J1", lambda: j["J1"].signal(signal.SIGKILL)),
                      (at(70), "RESTART J1", lambda: asyncio.ensure_future(j["J1"].start(t0))),
                      (at(240), "SLOW J1", lambda: relays["J1"].slow(48 * 1024, at(60)))]
        if j["J2"]:
            steps += [(at(120), "STOP J2", lambda: j["J2"].signal(signal.SIGSTOP)),
                      (at(140), "CONT J2", lambda: j["J2"].signal(signal.SIGCONT))]
        if j["J3"]:
            steps += [(at(180), "CUT J3", lambda: relays["J3"].cut(5)),
                      (at(330), "STALL J3", lambda: relays["J3"].stall(at(10)))]
        for when, what, action in sorted(steps, key=lambda s: s[0]):
            await until(when)
            log(f"ACTION {what}")
            action()

    await players["H"].start(t0)
    await asyncio.sleep(3)
    for name in names[1:]:
        await players[name].start(t0)
    tasks = [asyncio.ensure_future(plan())]
    if args.host_first and "J1" in relays:
        # J1 reads slowly as the host quits: its last records and its leave
        # wait in the host's queue and sockets.
        async def slow_j1():
            await until(args.duration - 20)
            log("ACTION SLOW J1 until past the host's quit")
            relays["J1"].slow(48 * 1024, 40)
        tasks.append(asyncio.ensure_future(slow_j1()))
    if not quiet:
        tasks.append(asyncio.ensure_future(raw_peers(at(660))))
    await until(args.duration)
    log("ACTION END")
    for t in tasks:
        if not t.done():
            t.cancel()
    # With --host-first the host quits alone first (its joiners' sessions
    # end by its leave) and the joiners are told to stop a while later.
    if args.host_first:
        host = players["H"]
        host.signal(signal.SIGCONT)
        host.signal(signal.SIGTERM)
        host.term_sent = time.monotonic()
        if await host.wait(30):
            log(f"EXIT H rc={host.proc.returncode} after={time.monotonic() - host.term_sent:.2f}s")
        await asyncio.sleep(10)
        log("ACTION END JOINERS")
    # Each process is told to stop and timed to its exit.
    ending = [p for p in players.values() if not (args.host_first and p.name == "H")]
    for p in ending:
        p.signal(signal.SIGCONT)
        p.signal(signal.SIGTERM)
        p.term_sent = time.monotonic()
    for p in players.values():
        if p.proc is None or p not in ending:
            if p.stamper:
                p.stamper.wait(30)
            continue
        if await p.wait(30):
            log(f"EXIT {p.name} rc={p.proc.returncode} after={time.monotonic() - p.term_sent:.2f}s")
        else:
            log(f"EXIT {p.name} HUNG 30s after SIGTERM; killed")
            p.signal(signal.SIGKILL)
            await p.wait(10)
        if p.stamper:
            p.stamper.wait(30)
    sampler.cancel()
    for r in relays.values():
        await r.close()
    log("DONE")
    rss.close()
    driver_log.close()


def enter_namespace():
    """Runs this program again in a network namespace of its own with only
    the loopback interface up."""
    if os.environ.get("QOV_NETSCENARIO_NS") == "1":
        return False
    env = dict(os.environ, QOV_NETSCENARIO_NS="1")
    cmd = ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$0" "$@"', sys.executable] + sys.argv
    return subprocess.call(cmd, env=env)


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--duration", type=float, default=900)
    ap.add_argument("--joiners", type=int, default=3)
    ap.add_argument("--quiet", action="store_true", help="no disturbances")
    ap.add_argument("--leave-repeat", type=int, default=3, help="J2's leaves and re-joins after the first")
    ap.add_argument("--period", type=float, default=0.1, help="seconds between send rounds")
    ap.add_argument("--silent", action="store_true", help="driver lines to driver.log only")
    ap.add_argument("--no-check", action="store_true")
    ap.add_argument("--host-first", action="store_true", help="at the end the host quits 10 s before the joiners (J1 read slowly from 20 s before)")
    ap.add_argument("--cpus", default="0-5", help="cores the players are pinned to (taskset list)")
    a = ap.parse_args()
    rc = enter_namespace()
    if rc is not False:
        sys.exit(rc)
    asyncio.run(main(a))
    if not a.no_check:
        import check
        sys.exit(check.main([a.out]))
