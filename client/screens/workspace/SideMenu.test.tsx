import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { SessionRecord } from '../../core/keyStore';
import { dialog, fakeServices, flush } from './testing/fakeWorkspace';
import { WorkspaceView } from './WorkspaceView';
import { KEYS } from './KeysDialog';

const SESSION: SessionRecord = { token: 't', userId: '1', login: 'anna', idNew: null, key: null };

afterEach(cleanup);

async function mountWithMenuOpen() {
  render(
    <WorkspaceView
      session={SESSION}
      onSignOut={vi.fn()}
      theme="light"
      onThemeChange={vi.fn()}
      services={fakeServices([dialog({ id: '10', title: 'Борис', members: '1,10', lastTs: 300 })])}
    />,
  );
  await act(flush);
  const opener = screen.getByRole('button', { name: 'Меню' });
  opener.focus();
  fireEvent.click(opener);
  const drawer = screen.getByRole('navigation', { name: 'Меню' });
  const entries = within(drawer).getAllByRole('button');
  return { opener, drawer, entries };
}

describe('SideMenu keyboard', () => {
  it('takes the focus, keeps Tab inside both ways and gives the focus back on Esc', async () => {
    const { opener, drawer, entries } = await mountWithMenuOpen();
    const first = entries[0];
    const last = entries[entries.length - 1];
    expect(document.activeElement).toBe(first);

    fireEvent.keyDown(first, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(last);
    fireEvent.keyDown(last, { key: 'Tab' });
    expect(document.activeElement).toBe(first);
    // A Tab between two entries is left to the browser.
    const middle = entries[1];
    middle.focus();
    const event = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true });
    middle.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
    expect(document.activeElement).toBe(middle);

    fireEvent.keyDown(drawer, { key: 'Escape' });
    expect(screen.queryByRole('navigation', { name: 'Меню' })).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('«Клавиши» closes the menu and lists every key in a dialog, which gives the focus back on closing', async () => {
    const { opener } = await mountWithMenuOpen();
    fireEvent.click(screen.getByRole('button', { name: 'Клавиши' }));
    expect(screen.queryByRole('navigation', { name: 'Меню' })).toBeNull();
    const keys = screen.getByRole('dialog', { name: 'Клавиши' });
    for (const row of KEYS) expect(within(keys).getByText(row.action)).toBeTruthy();
    expect(keys.contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Клавиши' })).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});

describe('chat rows keyboard', () => {
  it('↑ and ↓ move the focus between rows, stopping at the ends, and Enter-less arrows open nothing', async () => {
    const services = fakeServices([
      dialog({ id: '10', title: 'Борис', members: '1,10', lastTs: 300 }),
      dialog({ id: '11', title: 'Вера', members: '1,11', lastTs: 200 }),
    ]);
    render(<WorkspaceView session={SESSION} onSignOut={vi.fn()} theme="light" onThemeChange={vi.fn()} services={services} />);
    await act(flush);
    const rows = Array.from(document.querySelectorAll<HTMLElement>('.ws-row'));
    expect(rows).toHaveLength(2);
    rows[0].focus();
    fireEvent.keyDown(rows[0], { key: 'ArrowUp' });
    expect(document.activeElement).toBe(rows[0]);
    fireEvent.keyDown(rows[0], { key: 'ArrowDown' });
    expect(document.activeElement).toBe(rows[1]);
    fireEvent.keyDown(rows[1], { key: 'ArrowDown' });
    expect(document.activeElement).toBe(rows[1]);
    fireEvent.keyDown(rows[1], { key: 'ArrowUp' });
    expect(document.activeElement).toBe(rows[0]);
    expect(rows[1].getAttribute('aria-current')).toBeNull();
  });
});
