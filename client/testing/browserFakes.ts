// For the unit tests only: stand-ins for browser objects the test DOM lacks.
import { vi } from 'vitest';

export interface FakeResizeObservers {
  /** Calls every observer that watches at least one element. */
  fire(): void;
  /** The callback of the observer that watches this element, if any. */
  watcherOf(target: Element): (() => void) | undefined;
}

/** Installs a ResizeObserver whose callbacks run when the test says so (vi.unstubAllGlobals removes it). */
export function stubResizeObserver(): FakeResizeObservers {
  const observers: { callback: () => void; targets: Element[] }[] = [];
  vi.stubGlobal(
    'ResizeObserver',
    class {
      targets: Element[] = [];
      constructor(callback: () => void) {
        observers.push({ callback, targets: this.targets });
      }
      observe(target: Element) {
        this.targets.push(target);
      }
      unobserve(target: Element) {
        const at = this.targets.indexOf(target);
        if (at >= 0) this.targets.splice(at, 1);
      }
      disconnect() {
        this.targets.length = 0;
      }
    },
  );
  return {
    fire: () => observers.filter((o) => o.targets.length > 0).forEach((o) => o.callback()),
    watcherOf: (target) => observers.find((o) => o.targets.includes(target))?.callback,
  };
}
