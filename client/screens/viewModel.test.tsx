import { act, cleanup, render, screen } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { createStore, type Observable } from './store';
import { useSnapshot, useViewModel } from './viewModel';

interface Counter extends Observable<{ count: number }> {
  start(): void;
  dispose(): void;
  bump(): void;
  readonly name: string;
  readonly log: string[];
}

function makeFactory() {
  const log: string[] = [];
  const made: Counter[] = [];
  const create = (): Counter => {
    const name = `m${made.length + 1}`;
    const store = createStore({ count: 0 });
    let started = false;
    let disposed = false;
    const model: Counter = {
      name,
      log,
      getSnapshot: store.getSnapshot,
      subscribe: store.subscribe,
      start() {
        // A disposed model must never run again.
        if (disposed) throw new Error(`${name} started after dispose`);
        started = true;
        log.push(`start ${name}`);
      },
      dispose() {
        if (!started || disposed) throw new Error(`${name} disposed while not running`);
        disposed = true;
        log.push(`dispose ${name}`);
      },
      bump: () => store.update({ count: store.getSnapshot().count + 1 }),
    };
    made.push(model);
    return model;
  };
  return { log, made, create };
}

let current: Counter | null = null;

function Screen({ create }: { create: () => Counter }) {
  const model = useViewModel(create);
  current = model;
  const { count } = useSnapshot(model);
  return <span data-testid="out">{`${model.name}:${count}`}</span>;
}

afterEach(() => {
  cleanup();
  current = null;
});

describe('useViewModel', () => {
  it.each([
    ['plain', false],
    ['StrictMode', true],
  ])('%s: exactly one started model renders, and every started model is disposed on unmount', (_name, strict) => {
    const { log, create } = makeFactory();
    const view = render(
      strict ? (
        <StrictMode>
          <Screen create={create} />
        </StrictMode>
      ) : (
        <Screen create={create} />
      ),
    );
    const live = log.filter((entry) => entry.startsWith('start')).length - log.filter((entry) => entry.startsWith('dispose')).length;
    expect(live).toBe(1);
    const rendered = current!;
    expect(log.at(-1)).toBe(`start ${rendered.name}`);
    expect(screen.getByTestId('out').textContent).toBe(`${rendered.name}:0`);

    act(() => rendered.bump());
    expect(screen.getByTestId('out').textContent).toBe(`${rendered.name}:1`);

    view.unmount();
    const starts = log.filter((entry) => entry.startsWith('start')).map((entry) => entry.slice(6));
    const disposals = log.filter((entry) => entry.startsWith('dispose')).map((entry) => entry.slice(8));
    expect(disposals.sort()).toEqual(starts.sort());
  });

  it('keeps the same model across re-renders with a new factory', () => {
    const { made, create } = makeFactory();
    const view = render(<Screen create={create} />);
    view.rerender(<Screen create={() => create()} />);
    expect(made).toHaveLength(1);
    expect(screen.getByTestId('out').textContent).toBe('m1:0');
  });
});
