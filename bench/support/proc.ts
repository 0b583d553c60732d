// What the benchmarks read of running processes in /proc: CPU time, parents, argument lists.
import { readFileSync, readdirSync } from "node:fs";

/** The kernel counts process times in these ticks a second (USER_HZ, 100 on Linux). */
const ticksPerSecond = 100;

/** Fields of a process's stat line after its name (the name in parentheses may hold spaces). */
export function statFields(pid: number): string[] {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  } catch {
    return [];
  }
}

export const parentOf = (pid: number): number => Number(statFields(pid)[1]);

/**
 * CPU seconds (user and system) of a process and of every child it has waited for: the whole
 * tree's time once its children have ended and been reaped.
 */
export function treeCpuSeconds(pid: number): number {
  const f = statFields(pid);
  if (f.length < 15) throw new Error(`process ${pid} is gone`);
  // utime, stime, cutime, cstime
  return (Number(f[11]) + Number(f[12]) + Number(f[13]) + Number(f[14])) / ticksPerSecond;
}

/** The processes whose parent is `pid`, with their argument lists. */
export function childrenOf(pid: number): { pid: number; args: string[] }[] {
  const out: { pid: number; args: string[] }[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || parentOf(Number(entry)) !== pid) continue;
    try {
      out.push({ pid: Number(entry), args: readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0").slice(0, -1) });
    } catch {
      // ended since the listing
    }
  }
  return out;
}

/** CPU seconds (user and system) spent so far by a process and its descendants still running. */
export function livingTreeCpuSeconds(pid: number): number {
  const parents = new Map<number, number>();
  const own = new Map<number, number>();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const f = statFields(Number(entry));
    if (f.length < 15) continue;
    parents.set(Number(entry), Number(f[1]));
    own.set(Number(entry), (Number(f[11]) + Number(f[12])) / ticksPerSecond);
  }
  let total = 0;
  for (const [id, cpu] of own) {
    for (let at: number | undefined = id; at !== undefined && at > 1; at = parents.get(at)) {
      if (at === pid) {
        total += cpu;
        break;
      }
    }
  }
  return total;
}
