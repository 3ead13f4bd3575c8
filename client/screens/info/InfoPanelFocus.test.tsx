import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { fakeDialog, fakePaneContext } from '../workspace/testing/fakePaneContext';
import { InfoPanel } from './InfoPanel';

afterEach(cleanup);

describe('info card focus', () => {
  it('takes the focus, keeps Tab inside both ways, and gives it back when it closes', () => {
    const direct = fakeDialog({ id: '8', kind: 'direct', title: 'Вера' });
    const context = fakePaneContext({ dialogs: [direct], tab: 'info' });
    const view = render(
      <div>
        <button type="button">Инфо</button>
      </div>,
    );
    const opener = screen.getByRole('button', { name: 'Инфо' });
    opener.focus();
    view.rerender(
      <div>
        <button type="button">Инфо</button>
        <InfoPanel dialog={direct} context={context} messages={[]} />
      </div>,
    );
    const card = screen.getByRole('dialog', { name: 'Информация: Вера' });
    const controls = within(card).getAllByRole('button');
    const first = controls[0];
    const last = controls[controls.length - 1];
    expect(document.activeElement).toBe(first);
    expect(first.getAttribute('aria-label')).toBe('Закрыть инфо');

    fireEvent.keyDown(first, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(last);
    fireEvent.keyDown(last, { key: 'Tab' });
    expect(document.activeElement).toBe(first);

    // The backdrop is no control: only the close button carries the label.
    expect(screen.getAllByLabelText('Закрыть инфо')).toEqual([first]);

    view.rerender(
      <div>
        <button type="button">Инфо</button>
      </div>,
    );
    expect(document.activeElement).toBe(opener);
  });
});
