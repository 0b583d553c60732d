import type { LitElement, PropertyValues } from "lit";

// A small observable store: reading a field inside a tracked computation (an
// effect, or a component's render) subscribes that computation to the field,
// and writing the field re-runs it.

interface Computation {
  run(): void;
  sources: Set<Source>;
}

class Source {
  readonly subscribers = new Set<Computation>();
}

let running: Computation | null = null;

function track(source: Source): void {
  if (!running) return;
  source.subscribers.add(running);
  running.sources.add(source);
}

function trigger(source: Source): void {
  for (const computation of [...source.subscribers]) computation.run();
}

function forget(computation: Computation): void {
  for (const source of computation.sources) source.subscribers.delete(computation);
  computation.sources.clear();
}

/** Runs `body` with every read in it tracked for `computation`. */
function tracked<T>(computation: Computation, body: () => T): T {
  forget(computation);
  const outer = running;
  running = computation;
  try {
    return body();
  } finally {
    running = outer;
  }
}

/** Runs `body` now and again whenever a field it read changes; the result stops it. */
export function effect(body: () => void): () => void {
  let stopped = false;
  const computation: Computation = {
    sources: new Set(),
    run() {
      if (!stopped) tracked(computation, body);
    },
  };
  computation.run();
  return () => {
    stopped = true;
    forget(computation);
  };
}

/**
 * Calls `onChange(value)` whenever `read()` gives a value other than the last
 * (and once at the start when `immediate`). The result stops it.
 */
export function watch<T>(read: () => T, onChange: (value: T) => void, immediate = false): () => void {
  let first = true;
  let last: T;
  return effect(() => {
    const value = read();
    if (!first && Object.is(value, last)) return;
    const call = !first || immediate;
    first = false;
    last = value;
    if (call) untracked(() => onChange(value));
  });
}

/** Runs `body` without subscribing the surrounding computation to its reads. */
export function untracked<T>(body: () => T): T {
  const outer = running;
  running = null;
  try {
    return body();
  } finally {
    running = outer;
  }
}

/**
 * A record whose fields are observable. Assigning a field the value it already
 * holds notifies nobody. Fields added later are observable as well.
 */
export function reactive<T extends object>(initial: T): T {
  const sources = new Map<PropertyKey, Source>();
  const sourceOf = (key: PropertyKey) => {
    let source = sources.get(key);
    if (!source) sources.set(key, (source = new Source()));
    return source;
  };
  return new Proxy(initial, {
    get(target, key, receiver) {
      track(sourceOf(key));
      return Reflect.get(target, key, receiver);
    },
    set(target, key, value, receiver) {
      const had = Object.prototype.hasOwnProperty.call(target, key);
      const old: unknown = Reflect.get(target, key, receiver);
      const ok = Reflect.set(target, key, value, receiver);
      if (!had || !Object.is(old, value)) trigger(sourceOf(key));
      return ok;
    },
    deleteProperty(target, key) {
      const had = Object.prototype.hasOwnProperty.call(target, key);
      const ok = Reflect.deleteProperty(target, key);
      if (had) trigger(sourceOf(key));
      return ok;
    },
  });
}

type Constructor<T> = abstract new (...args: any[]) => T;

/**
 * Makes a Lit component re-render when a store field that its last render read
 * changes.
 */
export function Tracking<T extends Constructor<LitElement>>(Base: T) {
  abstract class TrackingElement extends Base {
    #computation: Computation = {
      sources: new Set(),
      run: () => this.requestUpdate(),
    };

    protected override update(changed: PropertyValues): void {
      tracked(this.#computation, () => super.update(changed));
    }

    override disconnectedCallback(): void {
      super.disconnectedCallback();
      forget(this.#computation);
    }

    override connectedCallback(): void {
      super.connectedCallback();
      // Subscriptions were dropped on disconnect: render again to take them up.
      this.requestUpdate();
    }
  }
  return TrackingElement;
}
