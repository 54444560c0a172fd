#!/usr/bin/env python3
"""Checks a players' run (run.py) from its logs:

  check.py DIR

- every event a player sent (user, scene and server events) reaches each of
  its intended receivers once and in order, and only them: duplicates,
  reorders, damaged payloads, events received by a user they were not for,
  and events received from a user its receiver had heard leave (and not
  enter again) are faults;
- an event lost in the middle of what a receiver got from a sender (a gap,
  with no leave of the sender heard between) is a fault;
- one lost at the edge of a run of receptions is lost "with a word" when a
  disturbance of its sender or receiver (the driver's kill, stop, cut,
  stall or slow, or a script's leave, search or end of hosting), a leave the
  other one heard, a drop the host logged or the run's end comes within
  seconds of it, and lost silently otherwise;
- each disturbance of a joiner is matched by a line at the host (a drop or
  the user's leave) and at the joiner (its statuses falling);
- each process exited promptly on SIGTERM at the end.
It prints a summary (counts by kind, faults with their lines, resident
memory and descriptors per process) and exits 1 when it found a fault.
"""

import collections
import glob
import os
import re
import sys

NS_LINE = re.compile(r"NS (\w+)(.*)")
PAIR = re.compile(r"(\w+)=(\S*)")
DROPPED = re.compile(r"Dropped user (\d+)")
NET_LINE = re.compile(r"[Dd]ropped|[Gg]ave up|[Ff]ailed|[Ll]ost|[Cc]losed|[Dd]isconnect|[Tt]imed? ?out|[Rr]econnect")
# A disturbance excuses the loss of what was sent from WINDOW_BEFORE seconds
# after it (an outage lasts: a stop of 20 s, a drop seen 15 s later) to
# WINDOW_AFTER seconds before it (what was in flight).
WINDOW_BEFORE, WINDOW_AFTER = 45.0, 25.0
END_GRACE = 3.0


def num(text):
    try:
        return int(float(text))
    except ValueError:
        return None


class Run:
    """One start of one player process."""

    def __init__(self, name, run, path):
        self.name, self.run, self.path = name, run, path
        self.key = f"{name}#{run}"
        self.lines = []  # (T, text)
        self.epochs = []  # [T_start, T_end, id]
        self.sends = []  # (T, kind, from, to, seq, in_list, epoch)
        self.recvs = []  # (T, kind, from, to, me, seq, ok, line)
        self.events = []  # (T, what, user)
        # (T, what, user): its own statuses, leave, search, end of hosting
        # ... (user None), and the leaves it heard and drops it made (the
        # user's identifier).
        self.marks = []
        self.dropped = []  # (T, user, line) at a host
        self.connected = []  # [T_start, T_end]
        self.first = self.last = None


def load_runs(folder):
    runs = []
    for path in sorted(glob.glob(os.path.join(folder, "*", "run*.log"))):
        name = os.path.basename(os.path.dirname(path))
        r = Run(name, int(re.search(r"run(\d+)\.log", path).group(1)), path)
        with open(path, errors="replace") as f:
            for raw in f:
                t_text, _, text = raw.rstrip("\n").partition(" ")
                try:
                    t = float(t_text)
                except ValueError:
                    continue
                r.first = t if r.first is None else r.first
                r.last = t if r.last is None else max(r.last, t)
                r.lines.append((t, text))
                m = NS_LINE.search(text)
                if m:
                    verb, kv = m.group(1), dict(PAIR.findall(m.group(2)))
                    parse_ns(r, t + len(r.lines) * 1e-9, verb, kv, text)
                    continue
                d = DROPPED.search(text)
                if d:
                    r.dropped.append((t, int(d.group(1)), text))
                    r.marks.append((t, f"dropped {d.group(1)}", int(d.group(1))))
        if r.epochs:
            r.epochs[-1][1] = r.last
        if r.connected and r.connected[-1][1] is None:
            r.connected[-1][1] = r.last
        runs.append(r)
    return runs


def parse_ns(r, t, verb, kv, text):
    if verb == "ME":
        if r.epochs:
            r.epochs[-1][1] = t
        # [start, end, id, given]: given once its server is connected (a joiner
        # has a placeholder identifier before).
        r.epochs.append([t, None, num(kv.get("id", "-1")), False])
    elif verb == "SEND":
        ins = [num(x) for x in kv.get("in", "").split(",") if x]
        r.sends.append((t, kv["k"], num(kv["from"]), num(kv.get("to", "0")), num(kv["seq"]), ins,
                        len(r.epochs) - 1))
    elif verb == "RECV":
        r.recvs.append((t, kv["k"], num(kv["from"]), num(kv["to"]), num(kv["me"]), num(kv["seq"]),
                        kv.get("ok") == "1", text))
    elif verb == "EVT":
        r.events.append((t, text.split("NS EVT ")[1].split()[0], num(kv["user"])))
        if "leave" in text:
            r.marks.append((t, text.split("NS ")[1], num(kv["user"])))
    if verb == "STATUS" and kv.get("server") == "2" and r.epochs:
        r.epochs[-1][3] = True
    if verb == "STATUS":
        # The spans in which it was connected to its server (a host: hosting).
        up = kv.get("server") == "2"
        if up and (not r.connected or r.connected[-1][1] is not None):
            r.connected.append([t, None])
        elif not up and r.connected and r.connected[-1][1] is None:
            r.connected[-1][1] = t
    if verb in ("STATUS", "LEAVE", "REJOIN", "SEARCH", "SEARCHED", "UNHOST", "REHOST", "CONNECT", "JOIN",
                  "STUCK"):
        r.marks.append((t, text.split("NS ")[1], None))


def load_driver(folder):
    actions, exits, end = [], {}, None
    with open(os.path.join(folder, "driver.log")) as f:
        for line in f:
            t_text, _, text = line.rstrip("\n").partition(" ")
            t = float(t_text)
            if text.startswith("ACTION "):
                what = text[7:]
                actions.append((t, what))
                if what == "END":
                    end = t
            elif text.startswith("EXIT "):
                exits[text.split()[1]] = text
            elif (text.startswith("RELAY ") and "connected" not in text) or text.startswith("FLOOD") or text.startswith("DEAF") or \
                    text.startswith("RAW"):
                actions.append((t, text))
    return actions, exits, end


def epoch_at(run, t):
    for e in reversed(run.epochs):
        if e[0] <= t + 0.001:
            return e
    return None


def main(argv):
    folder = argv[0]
    runs = load_runs(folder)
    actions, exits, end = load_driver(folder)
    period = 0.1
    with open(os.path.join(folder, "driver.log")) as f:
        m = re.search(r"period = ([0-9.]+)", f.read())
        if m:
            period = float(m.group(1))
    end = end if end is not None else max((r.last or 0) for r in runs)
    by_name = collections.defaultdict(list)
    for r in runs:
        by_name[r.name].append(r)

    def run_of_id(uid, t, exclude=None):
        """The run whose user had identifier uid at time t (the latest
        epoch begun by then and not ended before it)."""
        best = None
        for r in runs:
            if r is exclude:
                continue
            for e in r.epochs:
                if e[2] == uid and e[3] and e[0] <= t + 1.0 and (e[1] is None or e[1] >= t - 0.5) and \
                        any(a - 1.0 <= t <= b + 0.5 for a, b in r.connected):
                    if best is None or e[0] > best[1][0]:
                        best = (r, e)
        return best

    def host_run(t):
        for r in by_name.get("H", []):
            if r.first is not None and r.first <= t <= (r.last or t):
                return r
        return None

    def disturbed(pair, t):
        """Why an event sent at time t from one run to another may be lost:
        what happened to either of them, by the driver's hand, their
        scripts' or the host's, from a while before the send to a while
        after it (a drop is seen seconds after its cause)."""
        why = []
        lo, hi = t - WINDOW_BEFORE, t + WINDOW_AFTER
        names = {r.name for r, _ in pair}
        ids = {uid for _, uid in pair}
        for at, what in actions:
            words = what.split()
            if lo <= at <= hi and len(words) > 1 and words[1] in names:
                why.append(f"{what}@{at:.0f}")
        for r, _ in pair:
            for at, what, user in r.marks:
                if lo <= at <= hi and (user is None or user in ids):
                    why.append(f"{r.key}:{what}@{at:.0f}")
            # The process ended, by a kill or at the run's end.
            if r.last is not None and lo <= r.last <= hi and r.last < end - 1:
                why.append(f"{r.key} ended@{r.last:.0f}")
        # The host's end of hosting ends every joiner's link; its drops.
        for r in by_name.get("H", []):
            for at, what, user in r.marks:
                if lo <= at <= hi and (what.startswith(("UNHOST", "REHOST")) or user in ids):
                    why.append(f"{r.key}:{what}@{at:.0f}")
        if t >= end - END_GRACE:
            why.insert(0, "end of run")
        return why

    faults = []
    notes = []
    counts = collections.defaultdict(collections.Counter)
    reasons = collections.Counter()

    # Receptions grouped by receiver run, sender run and epoch, kind.
    delays = collections.defaultdict(list)  # receiver run -> [(delay, T)]
    worst_pair = collections.defaultdict(lambda: (0.0, 0.0))  # (sender run, receiver run) -> (delay, T)
    received = collections.defaultdict(list)  # (recv_key, sender_key, epoch_index, kind) -> [(seq, T, ok, line)]
    sent_index = {}
    for r in runs:
        for s in r.sends:
            t, kind, frm, to, seq, ins, ei = s
            sent_index[(r.key, ei, kind, to if kind == "user" else 0, seq)] = s
    for r in runs:
        for rec in r.recvs:
            t, kind, frm, to, me, seq, ok, line = rec
            counts[kind]["received"] += 1
            if not ok:
                faults.append(f"DAMAGED {r.key} {line}")
            if kind == "user" and to != me:
                faults.append(f"MISDELIVERED {r.key} (it is user {me}): {line}")
            # The sender: a run whose epoch had id frm and that sent it.
            match = None
            for sr in runs:
                for ei, e in enumerate(sr.epochs):
                    if e[2] != frm or e[0] > t:
                        continue
                    key = (sr.key, ei, kind, to if kind == "user" else 0, seq)
                    if key in sent_index and sent_index[key][0] <= t + 0.5:
                        if match is None or e[0] > match[0].epochs[match[1]][0]:
                            match = (sr, ei)
            if match is None:
                faults.append(f"PHANTOM {r.key}: {line}")
                continue
            received[(r.key, match[0].key, match[1], kind, to if kind == "user" else 0)].append((seq, t, ok, line))
            sent_at = sent_index[(match[0].key, match[1], kind, to if kind == "user" else 0, seq)][0]
            delays[r.key].append((t - sent_at, t))
            pair_delay = (t - sent_at, t)
            worst_pair[(match[0].key, r.key)] = max(worst_pair[(match[0].key, r.key)], pair_delay)

    # Presence as each receiver heard it: a record from a user it heard
    # leave, before it heard it enter again, or from one it never heard
    # enter (said once for each run of them).
    for r in runs:
        absent = {}
        present = set()
        unknown_said = set()
        timeline = sorted([(e[0], "evt", e) for e in r.events] + [(x[0], "recv", x) for x in r.recvs] +
                          [(m[0], "status", m) for m in r.marks if m[1].startswith("STATUS")], key=lambda x: x[0])
        joined = r.name == "H"
        left = False  # its session ended, and it has not connected again
        for t, what, x in timeline:
            if what == "status":
                now = "session=2" in x[1]
                left = (left or (joined and not now)) and "server=1" not in x[1]
                joined = now
            elif what == "evt":
                if x[1] == "leaveSession":
                    absent[x[2]] = t
                    present.discard(x[2])
                elif x[1] == "enterSession":
                    absent.pop(x[2], None)
                    present.add(x[2])
                    unknown_said.discard(x[2])
            else:
                frm = x[2]
                if frm == x[4] or (frm not in absent and frm in present) or frm in unknown_said:
                    continue
                unknown_said.add(frm)
                said = (f"(heard user {frm} leave at {absent[frm]:.1f})" if frm in absent
                        else f"(never heard user {frm} enter)")
                if left:
                    faults.append(f"AFTER-OWN-LEAVE {r.key} {said}: {x[7]}")
                elif not joined:
                    # Between its hello and its join: the host counts a user
                    # it answered as in the session, so the host's records
                    # reach it before its join has told it of the others.
                    notes.append(f"BEFORE-JOIN {r.key} {said}: {x[7]}")
                elif frm in absent:
                    faults.append(f"AFTER-LEAVE {r.key} {said}: {x[7]}")
                else:
                    faults.append(f"BEFORE-ENTER {r.key} {said}: {x[7]}")

    # Intended receivers of each send, and what each got.
    runs_by_key = {r.key: r for r in runs}
    expected = collections.defaultdict(list)  # (recv_key, sender_key, epoch, kind) -> [(seq, T)]
    for r in runs:
        for t, kind, frm, to, seq, ins, ei in r.sends:
            targets = []
            if kind == "user":
                targets = [to]
            elif kind == "scene":
                # The sender's own user hears it too (handled here).
                targets = ins if frm in ins else ins + [frm]
            elif kind == "server":
                h = host_run(t)
                he = epoch_at(h, t) if h else None
                if h is r:
                    targets = [frm]
                elif he:
                    targets = [he[2]]
            for uid in targets:
                if uid == frm and kind in ("server", "scene"):
                    expected[(r.key, r.key, ei, kind, 0)].append((seq, t))
                    counts[kind]["expected"] += 1
                    continue
                found = run_of_id(uid, t, exclude=r)
                if not found:
                    counts[kind]["to raw peers or unknown"] += 1
                    continue
                expected[(found[0].key, r.key, ei, kind, to if kind == "user" else 0)].append((seq, t))
                counts[kind]["expected"] += 1

    for key in sorted(set(expected) | set(received)):
        recv_key, send_key, ei, kind, _ = key
        want = expected.get(key, [])
        got = received.get(key, [])
        seqs = [g[0] for g in got]
        seen = collections.Counter(seqs)
        for s, n in seen.items():
            if n > 1:
                faults.append(f"DUPLICATE {kind} seq {s} from {send_key}/{ei} at {recv_key} x{n}")
                counts[kind]["duplicated"] += n - 1
        for a, b in zip(got, got[1:]):
            if b[0] <= a[0] and b[0] != a[0]:
                faults.append(f"REORDER {kind} from {send_key}/{ei} at {recv_key}: seq {b[0]} after {a[0]} "
                              f"(t={b[1]:.1f})")
                counts[kind]["reordered"] += 1
        want_seqs = {s for s, _ in want}
        extra = [g for g in got if g[0] not in want_seqs]
        if extra and kind != "scene":
            faults.append(f"UNINTENDED {kind} from {send_key}/{ei} at {recv_key}: {len(extra)} "
                          f"(first: {extra[0][3]})")
        if extra and kind == "scene":
            counts[kind]["beyond the sender's scene list"] += len(extra)
        if not got:
            lo_seq, hi_seq = None, None
        else:
            lo_seq, hi_seq = min(seqs), max(seqs)
        recv_run = runs_by_key[recv_key]
        send_run = runs_by_key[send_key]
        lost = [(s, t) for s, t in want if s not in seen]
        for s, t in lost:
            heard_leave = False
            recv_epoch = epoch_at(recv_run, t)
            pair = ((recv_run, recv_epoch[2] if recv_epoch else None), (send_run, send_run.epochs[ei][2]))
            if lo_seq is not None and lo_seq < s < hi_seq:
                # A gap: excused only by a leave heard between its neighbours.
                before = max((g[1] for g in got if g[0] < s), default=t)
                after = min((g[1] for g in got if g[0] > s), default=t)
                sender_id = send_run.epochs[ei][2]
                left = any(before <= et <= after and w == "leaveSession" and u == sender_id
                           for et, w, u in recv_run.events)
                if not left:
                    counts[kind]["lost in a gap"] += 1
                    faults.append(f"GAP {kind} seq {s} (sent t={t:.1f}) from {send_key}/{ei} to {recv_key}: "
                                  f"received around it (t={before:.1f}..{after:.1f}); "
                                  f"near: {', '.join(disturbed(pair, t)[:4]) or 'nothing'}")
                    continue
                heard_leave = True
            why = disturbed(pair, t)
            if not why and (hi_seq is None or s > hi_seq):
                # Nothing later of this stream arrived: it stopped with this
                # event in flight, which a slowed link holds far longer than
                # the window. What ended the sender's or the receiver's
                # session says why.
                for epoch_end in (send_run.epochs[ei][1], recv_epoch[1] if recv_epoch else None):
                    if not why and epoch_end is not None and epoch_end >= t:
                        why = disturbed(pair, epoch_end)
            if not why and heard_leave:
                # The receiver heard the sender leave between the events
                # around it: its game was told (a slowed link's events were
                # in flight far longer than the window).
                why = [f"{recv_key}:heard the sender leave"]
            if why:
                counts[kind]["lost with a word"] += 1
                reasons[why[0].split("@")[0].split(" t=")[0].split(" me=")[0]] += 1
            else:
                counts[kind]["lost silently"] += 1
                faults.append(f"LOST {kind} seq {s} (sent t={t:.1f}) from {send_key}/{ei} to {recv_key}, "
                              f"nothing near it")

    # Disturbances matched by lines at the host and at the joiner.
    matches = []
    for t, what in actions:
        parts = what.split()
        if parts[0] not in ("KILL", "STOP", "CUT", "STALL", "SLOW") or len(parts) < 2:
            continue
        name = parts[1]
        joiner = [r for r in by_name.get(name, []) if r.first is not None and r.first <= t <= (r.last or t) + 1]
        jr = joiner[-1] if joiner else None
        je = epoch_at(jr, t) if jr else None
        uid = je[2] if je else None
        hr = host_run(t)
        host_line = None
        if hr and uid is not None:
            for at, du, line in hr.dropped:
                if du == uid and t <= at <= t + 30:
                    host_line = f"{at:.1f} {line.strip()}"
                    break
            if host_line is None:
                for at, w, u in hr.events:
                    if u == uid and w == "leaveSession" and t <= at <= t + 30:
                        host_line = f"{at:.1f} host heard user {uid} leave"
                        break
        client_line = None
        if jr:
            for at, w, _ in jr.marks:
                if t <= at <= t + 30 and w.startswith("STATUS") and "session=2" not in w:
                    client_line = f"{at:.1f} {w}"
                    break
            # Or a line of the player's own about its connection.
            for at, text in jr.lines:
                if t <= at <= t + 30 and "NS " not in text and NET_LINE.search(text):
                    if client_line is None or at < float(client_line.split()[0]):
                        client_line = f"{at:.1f} {text.strip()[:120]}"
                    break
        matches.append((t, what, uid, host_line, client_line))

    # Report.
    print("== Events")
    for kind in ("user", "scene", "server"):
        c = counts[kind]
        print(f"  {kind:6s} " + ", ".join(f"{k} {v}" for k, v in sorted(c.items())))
    print("== Losses with a word, by the first thing near them")
    for why, n in reasons.most_common(20):
        print(f"  {n:6d} {why}")
    print("== Disturbances (host line / joiner line)")
    for t, what, uid, host_line, client_line in matches:
        print(f"  {t:7.1f} {what} (user {uid}): host: {host_line or 'NONE'}; joiner: {client_line or 'NONE'}")
    print("== Longest pauses between send rounds (statuses unchanged, the process not stopped)")
    all_gaps = []
    for r in runs:
        stamps = sorted({round(x[0], 2) for x in r.sends})
        status_at = sorted(at for at, what, user in r.marks if user is None)
        stops = [at for at, what in actions if what in (f"STOP {r.name}",)]
        gaps = []
        for a, b in zip(stamps, stamps[1:]):
            if b - a < 0.5:
                continue
            if any(a <= at <= b for at in status_at) or any(at - 1 <= b and a <= at + 60 for at in stops):
                continue
            gaps.append((b - a, a))
        gaps.sort(reverse=True)
        print(f"  {r.key:6s} " + (", ".join(f"{g:.2f}s at {a:.1f}" for g, a in gaps[:4]) or "none over 0.5 s"))
        all_gaps.extend((a, a + g, r.key) for g, a in gaps if g > 2.0 + period)
    # A pause that other players share at the same time is the machine's
    # (or the harness's): noted. One of a player alone is its own.
    for a, b, key in all_gaps:
        others = {k for a2, b2, k in all_gaps if k != key and a2 < b and a < b2}
        text = f"no send round for {b - a:.2f}s from t={a:.1f}"
        if others:
            notes.append(f"PAUSE-SHARED {key}: {text} (with {', '.join(sorted(others))})")
        else:
            faults.append(f"PAUSE {key}: {text}")
    print("== Delivery delays by receiver (sent to run, by the driver's stamps): median, 99th percentile, max")
    for key in sorted(delays):
        d = sorted(delays[key])
        worst = d[-1]
        print(f"  {key:6s} {d[len(d) // 2][0]:.3f}s {d[int(len(d) * 0.99)][0]:.3f}s {worst[0]:.2f}s "
              f"(at t={worst[1]:.1f})")
    print("== Sender -> receiver pairs whose worst delay passed 2 s")
    for (a, b), (d, at) in sorted(worst_pair.items(), key=lambda x: -x[1][0]):
        if d > 2.0:
            print(f"  {a:6s} -> {b:6s} {d:6.2f}s at t={at:.1f}")
    print("== Raw peers' broadcasts (sent, and heard by each player; a line every hundred)")
    flood_sent, flood_from, flood_to = 0, 0.0, 0.0
    with open(os.path.join(folder, "driver.log")) as f:
        for line in f:
            m = re.search(r"RAW flood sent=(\d+)", line)
            if m:
                flood_sent = int(m.group(1))
            if " RAW start" in line:
                flood_from = float(line.split()[0])
            if re.search(r"FLOOD \d+ user=\d+ sent=", line):
                flood_to = max(flood_to, float(line.split()[0]))
    print(f"  sent {flood_sent}")
    for r in runs:
        heard = [num(PAIR.findall(text)[0][1]) for _, text in r.lines if "NS FLOOD n=" in text]
        if heard:
            print(f"  {r.key:6s} heard at least {max(heard)}")
            if flood_sent and max(heard) + 100 < flood_sent:
                # Out of the session for a while during the flood, a player
                # misses what was broadcast meanwhile.
                moved = any(flood_from <= at <= flood_to for at, what, user in r.marks if what.startswith("STATUS"))
                (notes if moved else faults).append(f"FLOOD {r.key} heard {max(heard)} of {flood_sent} broadcasts"
                                                    + (" (its session changed meanwhile)" if moved else ""))
    print("== Host drops and refusals")
    for r in by_name.get("H", []):
        for t, text in r.lines:
            if re.search(r"Dropped user|Refus|Gave up", text):
                print(f"  {r.key} {t:8.1f} {text.strip()[:150]}")
    print("== Exits on SIGTERM")
    for name in sorted(exits):
        print("  " + exits[name])
    slow_exits = [e for e in exits.values() if "HUNG" in e or float(e.split("after=")[1].rstrip("s")) > 5.0]
    for e in slow_exits:
        faults.append(f"SLOW EXIT {e}")
    print("== Resident memory (KB start/max/end) and descriptors (start/max/end)")
    rss_path = os.path.join(folder, "rss.tsv")
    if os.path.exists(rss_path):
        samples = collections.defaultdict(list)
        with open(rss_path) as f:
            next(f)
            for line in f:
                t, name, run, pid, kb, fds = line.split("\t")
                samples[f"{name}#{run}"].append((int(kb), int(fds)))
        for key in sorted(samples):
            s = samples[key]
            print(f"  {key:6s} rss {s[0][0]}/{max(x[0] for x in s)}/{s[-1][0]}  "
                  f"fds {s[0][1]}/{max(x[1] for x in s)}/{s[-1][1]}  ({len(s)} samples)")
    for kind in ("user", "scene", "server"):
        if not counts[kind]["expected"]:
            faults.append(f"NOTHING {kind} events were expected: nobody was in a session")
    print(f"== Notes: {len(notes)}")
    for n in notes[:20]:
        print("  " + n)
    print(f"== Faults: {len(faults)}")
    kinds = collections.Counter(f.split()[0] for f in faults)
    print("  " + ", ".join(f"{k} {v}" for k, v in sorted(kinds.items())))
    shown = collections.Counter()
    for f in faults:
        k = f.split()[0]
        shown[k] += 1
        if shown[k] <= 15:
            print("  " + f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
