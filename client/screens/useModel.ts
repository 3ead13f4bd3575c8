import { useSyncExternalStore } from 'react';
import type { Observable } from './store';

/** Renders from a view model's snapshot and re-renders on every change. */
export function useModel<T>(model: Observable<T>): T {
  return useSyncExternalStore(model.subscribe, model.getSnapshot, model.getSnapshot);
}
