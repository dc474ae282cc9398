// The shell's bridge for state modules under node's test runner, put on the global object in
// place of the core: invoke answers per command from `answers` (a value, an Error, or a function
// of the arguments that may answer a Promise), listen keeps the handlers for emit.
export const bridge = {
  calls: [],
  answers: {},
  listeners: new Map(),
  invoke(cmd, args) {
    this.calls.push([cmd, args]);
    if (!(cmd in this.answers)) return Promise.reject(`onbekende opdracht: ${cmd}`);
    try {
      const a = typeof this.answers[cmd] === 'function' ? this.answers[cmd](args) : this.answers[cmd];
      return Promise.resolve(a).then((v) => (v instanceof Error ? Promise.reject(v.message) : v));
    } catch (e) {
      return Promise.reject(e);
    }
  },
  listen(event, handler) {
    if (!this.listeners.has(event)) this.listeners.set(event, new Set());
    this.listeners.get(event).add(handler);
    return () => this.listeners.get(event).delete(handler);
  },
  emit(event, payload) {
    for (const h of [...(this.listeners.get(event) || [])]) h(payload);
  },
  callsOf(cmd) { return this.calls.filter(([c]) => c === cmd).map(([, a]) => a); },
  listening() { return [...this.listeners.values()].reduce((n, s) => n + s.size, 0); },
};
globalThis.window = globalThis;
globalThis.__TOLMARE__ = bridge;

// Lets answered promises settle.
export const flush = () => new Promise((r) => setImmediate(r));
