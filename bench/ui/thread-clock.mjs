// The time a browser's threads spent on a processor, read from /proc: the threads of every
// process this benchmark started (Chromium's renderers, the client's web process). A round of
// work in a page is charged to the thread that ran it, by the nanosecond, and the time it waited
// for a processor on a loaded machine is not counted.
//
//   const clock = threadClock();
//   const before = clock.all();  …work in a page…  const { tid } = clock.busiest(before);
//   const t0 = clock.ns(tid);    …a round…         const spent = clock.ns(tid) - t0;

import fs from 'node:fs';

const read = (file) => { try { return fs.readFileSync(file, 'utf8'); } catch { return null; } };

// The parent of each process, from its stat line (the command name may hold spaces and parentheses).
function parents() {
  const map = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = read(`/proc/${name}/stat`);
    if (stat) map.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
  }
  return map;
}

/** The processes below `root` (this one by default), in no order. */
export function descendants(root = process.pid) {
  const parent = parents();
  const below = new Set([root]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, ppid] of parent) {
      if (!below.has(pid) && below.has(ppid)) { below.add(pid); grew = true; }
    }
  }
  below.delete(root);
  return [...below];
}

/** The on-processor time of thread `tid` in ns; null once it is gone. */
export function onCpuNs(tid) {
  const line = read(`/proc/${tid}/schedstat`);
  return line === null ? null : Number(line.split(' ')[0]);
}

export function threadClock(root = process.pid) {
  if (onCpuNs(process.pid) === null) throw new Error('/proc/<tid>/schedstat ontbreekt: deze kernel telt geen processortijd per thread');
  return {
    /** Every thread below `root` with its on-processor time: a Map of tid to ns. */
    all() {
      const times = new Map();
      for (const pid of descendants(root)) {
        let tasks = [];
        try { tasks = fs.readdirSync(`/proc/${pid}/task`); } catch { continue; }
        for (const tid of tasks) {
          const ns = onCpuNs(tid);
          if (ns !== null) times.set(Number(tid), ns);
        }
      }
      return times;
    },
    /** The thread that spent the most since `before` (a map from all()), with what it spent. */
    busiest(before) {
      let best = { tid: 0, ns: -1 };
      for (const [tid, ns] of this.all()) {
        const spent = ns - (before.get(tid) ?? 0);
        if (spent > best.ns) best = { tid, ns: spent };
      }
      if (!best.tid) throw new Error('geen thread van de browser gevonden');
      return best;
    },
    ns: onCpuNs,
  };
}
