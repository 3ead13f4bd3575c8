// The lifecycle of a screen's view model inside React.
//
// A view model is a plain object built by a factory (`createXModel(options)`) over a store from
// ./store: it holds the screen's state and operations and is tested without React. Its life has
// three steps:
//   - creating it has no effects: no timers, requests, listeners or connections (React may call the
//     factory and throw the result away);
//   - `start()` begins its work (loads, timers, realtime handlers);
//   - `dispose()` ends that work for good: it cancels timers, removes handlers, closes what it opened
//     and makes every late result of a pending operation a no-op (a generation number or a flag).
//
// A component asks for its model with `useViewModel(() => createXModel(...))` and renders
// `useSnapshot(model)`. Inputs that change while the component lives (props) reach the model through
// setters called from effects that depend on [model, input]; the factory sees only the first values.
//
// Under React StrictMode a component is mounted, unmounted and mounted again with the same state.
// The first model is then disposed; since dispose is final, the hook replaces it with a fresh model
// from the factory and starts that one. So at any time exactly one model per mounted component is
// started, and every started model is disposed once the component goes away.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import type { Observable } from './store';

/** What useViewModel needs of a model. */
export interface Lifecycle {
  start(): void;
  dispose(): void;
}

interface Holder<M> {
  model: M;
  disposed: boolean;
}

/** Creates the component's view model once, starts it after mounting and disposes it on unmount. */
export function useViewModel<M extends Lifecycle>(create: () => M): M {
  const factory = useRef(create);
  factory.current = create;
  const [holder, setHolder] = useState<Holder<M>>(() => ({ model: create(), disposed: false }));
  useEffect(() => {
    if (holder.disposed) {
      // Mounted again after a dispose (StrictMode): the next render brings a fresh model, started then.
      setHolder({ model: factory.current(), disposed: false });
      return undefined;
    }
    holder.model.start();
    return () => {
      holder.disposed = true;
      holder.model.dispose();
    };
  }, [holder]);
  return holder.model;
}

/** Renders from a view model's snapshot and re-renders on every change. */
export function useSnapshot<T>(model: Observable<T>): T {
  return useSyncExternalStore(model.subscribe, model.getSnapshot, model.getSnapshot);
}
