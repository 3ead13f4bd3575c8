// The base of every view model: a small observable record. A screen model keeps its state in one
// store made by createStore, changes it only through update (listeners run only on a real change),
// and hands getSnapshot/subscribe on as its own Observable; views read it through useSnapshot and
// the model's lifecycle (create, start, dispose) is driven by useViewModel, both in ./viewModel.

export interface Observable<T> {
  getSnapshot(): T;
  subscribe(listener: () => void): () => void;
}

export interface Store<T> extends Observable<T> {
  /** Replaces the fields given; listeners run only when something changed. */
  update(patch: Partial<T>): void;
}

export function createStore<T extends object>(initial: T): Store<T> {
  let state = initial;
  const changes = createSignal();
  return {
    getSnapshot: () => state,
    subscribe: changes.subscribe,
    update(patch) {
      const keys = Object.keys(patch) as (keyof T)[];
      if (keys.every((k) => Object.is(state[k], patch[k]))) return;
      state = { ...state, ...patch };
      changes.notify();
    },
  };
}

/** A change counter to subscribe to: `notify` moves it on and runs the listeners. */
export interface Signal extends Observable<number> {
  notify(): void;
}

export function createSignal(): Signal {
  let version = 0;
  const listeners = new Set<() => void>();
  return {
    getSnapshot: () => version,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    notify() {
      version += 1;
      for (const l of [...listeners]) l();
    },
  };
}
