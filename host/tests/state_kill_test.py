#!/usr/bin/python3
"""The state file survives the app being killed outright in the middle of its writes.

Each round starts the real qir-desktop on the same home, checks what the last round left, sets
the page saving entries as fast as the command bridge answers, and kills the process group with
SIGKILL after a random delay. What the next start loads must be the content after some whole
number of those saves (never a mix, never a broken file), at least as many as the page had seen
answered before the kill. Leftover temporary files of killed writes must not pile up.

QIR_KILL_SEED repeats a run; QIR_KILL_ROUNDS changes the number of rounds (30). On a slow machine
fewer are run: no round starts after QIR_KILL_BUDGET_S seconds (60) once MIN_ROUNDS are done."""
import json
import os
import random
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "window"))
import qir_window  # noqa: E402

INDEX = "qir://app/index.html"
MIN_ROUNDS = 15
KEYS = 5  # save n goes to key "k<n mod KEYS>" with the value "<round>:<n>"
BIG = "б" * 3000 + '"\\\n'  # a larger entry written once and carried through every rewrite
check = qir_window.Checks()


def open_page(app):
    dt = qir_window.DevTools(app.wait_for_page(INDEX)["webSocketDebuggerUrl"])
    dt.wait_loaded(INDEX)
    return dt


def load_all(dt):
    """Every entry the test writes, as the store gives it back, or the error of the first load."""
    return dt.evaluate(
        """(async () => {
        const out = {};
        try {
          for (const key of %s) out[key] = await window.qirHost.invoke('load_state_entry', {key});
        } catch (e) { return {error: String(e)}; }
        return out; })()"""
        % json.dumps(["big"] + ["k%d" % k for k in range(KEYS)])
    )


def start_saving(dt, round_no):
    dt.evaluate(
        """(() => {
        window.__saved = 0;
        (async () => {
          for (let n = 0; ; n++) {
            await window.qirHost.invoke('save_state_entry', {key: 'k' + (n %% %d), value: '%d:' + n});
            window.__saved = n + 1;
          }
        })();
        return 1; })()"""
        % (KEYS, round_no)
    )


def expected_after(previous, round_no, count):
    """The entries after `count` saves of round `round_no` on top of `previous`."""
    out = dict(previous)
    for n in range(max(0, count - KEYS), count):
        out["k%d" % (n % KEYS)] = "%d:%d" % (round_no, n)
    return out


def saves_in(loaded, round_no):
    """How many saves of round `round_no` the loaded entries show (1 + the highest n seen)."""
    seen = [int(v.split(":")[1]) for v in loaded.values() if isinstance(v, str) and v.startswith("%d:" % round_no)]
    return max(seen) + 1 if seen else 0


def leftovers(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith(".desktop_state.json."))


def main(exe):
    seed = int(os.environ.get("QIR_KILL_SEED") or random.SystemRandom().randrange(1 << 32))
    rounds = int(os.environ.get("QIR_KILL_ROUNDS") or 30)
    budget = float(os.environ.get("QIR_KILL_BUDGET_S") or 60)
    rng = random.Random(seed)
    print("seed %d (QIR_KILL_SEED=%d repeats this run), up to %d rounds" % (seed, seed, rounds))
    started = time.monotonic()
    xvfb = qir_window.Xvfb()
    home = tempfile.mkdtemp(prefix="qir-kill-")
    folder = os.path.join(home, "data", "ru.qir.desktop")
    app = None
    state = {"big": None}
    state.update({"k%d" % k: None for k in range(KEYS)})
    killed_saves = []
    try:
        for round_no in range(rounds + 1):
            app = qir_window.App(exe, xvfb.display, home=home)
            dt = open_page(app)
            loaded = load_all(dt)
            if round_no == 0:
                ok = dt.evaluate(
                    "window.qirHost.invoke('save_state_entry', {key: 'big', value: %s}).then(() => true)"
                    % json.dumps(BIG)
                )
                check(ok is True and loaded == state, "a fresh home starts empty and takes the large entry")
                state["big"] = BIG
            else:
                if "error" in loaded:
                    check(False, "round %d: the store loads after the kill (%s)" % (round_no, loaded["error"]))
                    break
                count = saves_in(loaded, round_no - 1)
                want = expected_after(state, round_no - 1, count)
                if not check(
                    loaded == want, "round %d: the file holds the content after %d whole saves" % (round_no, count)
                ):
                    print(
                        "  loaded   %s\n  expected %s"
                        % (
                            {k: v for k, v in loaded.items() if k != "big"},
                            {k: v for k, v in want.items() if k != "big"},
                        )
                    )
                    print("  big entry intact: %s" % (loaded.get("big") == BIG))
                    break
                if not check(
                    count >= killed_saves[-1],
                    "round %d: no answered save is lost (%d answered, %d kept)" % (round_no, killed_saves[-1], count),
                ):
                    break
                state = loaded
            if round_no == rounds or (round_no >= MIN_ROUNDS and time.monotonic() - started > budget):
                print("%d rounds in %.0f s" % (round_no, time.monotonic() - started))
                break
            start_saving(dt, round_no)
            time.sleep(rng.uniform(0.0, 0.3))
            answered = dt.evaluate("window.__saved")
            os.killpg(app.proc.pid, signal.SIGKILL)
            app.proc.wait(10)
            dt.close()
            app.log.close()
            killed_saves.append(answered)
            app = None

        if not check.failures:
            print("saves answered before each kill: %s" % killed_saves)
            check(
                sum(1 for n in killed_saves if n > 0) >= len(killed_saves) // 2,
                "most rounds were killed after saves had started (%s)" % killed_saves,
            )
            # One more write: what killed writes left behind is cleared away.
            dt.evaluate("window.qirHost.invoke('save_state_entry', {key: 'k0', value: 'last'})")
            check(leftovers(folder) == [], "no temporary files are left beside the state file (%s)" % leftovers(folder))
            with open(os.path.join(folder, "desktop_state.json"), "rb") as f:
                parsed = json.loads(f.read().decode("utf-8"))
            check(
                sorted(parsed) == sorted(state) and all(set(v) == {"qir-sealed"} for v in parsed.values()),
                "the file is one object of sealed entries: %s" % sorted(parsed),
            )
            dt.close()
        if check.failures:
            print("seed %d (QIR_KILL_SEED=%d repeats this run)" % (seed, seed))
            if app:
                print(app.output()[-2000:])
    finally:
        if app:
            app.stop()
        xvfb.stop()
        shutil.rmtree(home, ignore_errors=True)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
