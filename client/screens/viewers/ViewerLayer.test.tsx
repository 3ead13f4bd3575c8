import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { fakePaneContext } from '../workspace/testing/fakePaneContext';
import { makeStory } from './testing/viewerFixtures';
import { makeMediaItem } from '../../testing/messageFixtures';
import { ViewerLayer } from './ViewerLayer';

afterEach(() => cleanup());

const photo = (i: number) => makeMediaItem({ file_url: `https://s/${i}.jpg`, filename: `photo${i}.jpg` });

it('plugs into the workspace while mounted; an album opens on the pressed item and wraps', () => {
  const context = fakePaneContext();
  const view = render(<ViewerLayer context={context} />);
  const viewers = context.getSnapshot().viewers;
  expect(viewers).not.toBeNull();

  act(() => viewers!.openMedia([0, 1, 2, 3, 4].map(photo), 4));
  expect(screen.getAllByText('5 из 5 • image')).toHaveLength(1);
  fireEvent.click(screen.getByRole('button', { name: 'Следующее' }));
  expect(screen.getByText('1 из 5 • image')).toBeTruthy();
  expect((screen.getByRole('dialog').querySelector('.viewer-stage img') as HTMLImageElement).src).toBe('https://s/0.jpg');
  fireEvent.click(screen.getByRole('button', { name: '3 из 5' }));
  expect(screen.getByText('Альбом • 3/5 • image')).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Закрыть' }));
  expect(screen.queryByRole('dialog')).toBeNull();

  act(() => viewers!.openMedia([photo(9)], 0));
  expect(screen.queryByRole('button', { name: 'Следующее' })).toBeNull();
  expect(screen.getAllByText('image')).toHaveLength(2); // head and foot, without counts
  expect(screen.getByRole('dialog').querySelector('.viewer-thumbs')).toBeNull();

  view.unmount();
  expect(context.getSnapshot().viewers).toBeNull();
});

it("opens a user's stories on the first unseen one and reports it viewed to the strip", async () => {
  const context = fakePaneContext({}, { userId: '7', login: 'me', idNew: null, key: null });
  const story = (id: string, viewed: boolean) =>
    makeStory(id, { kind: 'text', is_viewed: viewed, text_content: `текст ${id}`, created_at_ms: Date.now() - 90 * 60_000 });
  const onStoryViewed = vi.fn();
  const markStoryViewed = vi.fn(async () => undefined);
  render(
    <ViewerLayer
      context={context}
      onStoryViewed={onStoryViewed}
      services={{
        loadUserStories: async () => ({
          author: { id: '9', name: 'Боб', avatar_url: null },
          stories: [story('a', true), story('b', false)],
        }),
        markStoryViewed,
      }}
    />,
  );
  await act(async () => context.getSnapshot().viewers!.openStories('9'));
  expect(screen.getByText('текст b')).toBeTruthy();
  expect(screen.getByText('1 ч назад')).toBeTruthy();
  expect(screen.getByText('Боб')).toBeTruthy();
  expect(markStoryViewed).toHaveBeenCalledWith('b');
  expect(onStoryViewed).toHaveBeenCalledWith('9');
  expect(screen.getByRole('dialog').querySelectorAll('.story-progress__segment.is-done')).toHaveLength(2);
});
