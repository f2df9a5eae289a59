// The organiser's own view: asks tovaquill-teams for /teams.json every few
// seconds and shows every part of it, and tells a team's story from
// /story.json when its code name is typed. Every text from the store goes in
// with textContent, never as markup.
'use strict';

(function () {
    const T = Tovaquill;
    const byId = T.byId;
    const make = T.make;

    function moreText(element, more) {
        element.textContent = more > 0 ? 'and ' + more + ' more' : '';
    }

    // One part per relationship, made once and kept.
    function sectionPart(index) {
        const id = 'section-' + index;
        let part = byId(id);
        if (!part) {
            part = make('section', 'part relationship');
            part.id = id;
            const heading = make('h2');
            heading.id = id + '-heading';
            part.setAttribute('aria-labelledby', heading.id);
            part.append(heading, make('ol', 'teams'), make('p', 'more'));
            byId('sections').append(part);
        }
        return part;
    }

    // The bar counts the tasks done, so no team in play looks finished: a
    // single player's one task, finding a partner, shows as an empty bar of
    // its own look.
    function teamRow(team, single) {
        const row = make('li');
        const bar = make('progress', single ? 'partner' : '');
        bar.max = team.of;
        bar.value = team.task - 1;
        const text = single ? 'finding a partner' : 'task ' + team.task + ' of ' + team.of;
        bar.setAttribute('aria-label', team.name + ': ' + text);
        row.append(make('span', 'name', team.name), bar, make('span', 'progress-text', text));
        return row;
    }

    function showSections(sections) {
        sections.forEach(function (section, index) {
            const part = sectionPart(index);
            part.dataset.relationship = section.relationship;
            part.querySelector('h2').textContent =
                section.relationship + ' (' + section.count + ')';
            const list = part.querySelector('ol');
            if (section.teams.length === 0) {
                list.replaceChildren(make('li', 'empty', 'no team in play'));
            } else {
                list.replaceChildren.apply(list, section.teams.map(function (team) {
                    return teamRow(team, section.relationship === 'single player');
                }));
            }
            moreText(part.querySelector('.more'), section.more);
        });
    }

    function showHall(hall) {
        byId('hall').querySelector('h2').textContent = 'Hall of fame (' + hall.count + ')';
        byId('hall-order').textContent = hall.order === 'latest first'
            ? 'most recently finished first'
            : 'in the order the teams were made (the save file keeps no time)';
        T.showHallList(hall);
        moreText(byId('hall-more'), hall.more);
    }

    function showMoves(moves) {
        const part = byId('moves');
        part.hidden = moves === null;
        if (moves === null) {
            return;
        }
        const list = byId('move-list');
        if (moves.length === 0) {
            list.replaceChildren(make('li', 'empty', 'no welcome or move yet'));
            return;
        }
        list.replaceChildren.apply(list, moves.map(function (move) {
            const row = make('li', 'move');
            const name = move.name === null ? 'a team taken back since' : move.name;
            row.append(make('span', 'name', name), ' ',
                       make('span', 'move-text', T.moveText(move)));
            return row;
        }));
    }

    function showConflicts(conflicts) {
        const part = byId('conflicts');
        part.hidden = conflicts === null || conflicts.count === 0;
        if (part.hidden) {
            return;
        }
        part.querySelector('h2').textContent = 'Conflicts (' + conflicts.count + ')';
        const list = byId('conflict-list');
        list.replaceChildren.apply(list, conflicts.lines.map(function (line) {
            const row = make('li', 'conflict');
            row.append(make('span', 'name', line.name), ' ',
                       make('span', 'conflict-kiosk', line.kiosk), ' ',
                       make('span', 'conflict-text', line.text));
            return row;
        }));
        moreText(byId('conflict-more'), conflicts.more);
    }

    function showDamaged(damaged, store) {
        const part = byId('damaged');
        part.hidden = damaged.count === 0;
        const list = byId('damaged-list');
        list.replaceChildren.apply(list, damaged.lines.map(function (line) {
            const row = make('li');
            // A database has no lines: it numbers its teams in creation order.
            const where = store === 'database' ? 'team ' : 'line ';
            row.append(make('span', 'note', where + line.line + ': '),
                       make('span', 'damaged-line', line.text));
            return row;
        }));
        moreText(byId('damaged-more'), damaged.more);
    }

    function show(data) {
        T.showTotals(data.totals);
        showSections(data.sections);
        showMoves(data.moves);
        showHall(data.hallOfFame);
        T.showKiosks(data.kiosks);
        showConflicts(data.conflicts);
        showDamaged(data.damaged, data.store);
    }

    // ------------------------------------------------ a team's story

    function fact(list, term, text) {
        list.append(make('dt', '', term), make('dd', '', text));
    }

    function whereNow(story) {
        if (story.status === 'in play') {
            return 'task ' + story.task + ' of ' + story.of;
        }
        if (story.status === 'finished') {
            return story.finishedAt === null ? 'finished' : 'finished at ' + story.finishedAt;
        }
        return 'a damaged save-file line, counted as finished';
    }

    function welcomed(story) {
        const welcome = story.moves.find(function (move) {
            return move.welcome;
        });
        if (welcome === undefined) {
            return 'before the database kept stories';
        }
        return welcome.at + ' at ' + welcome.kiosk;
    }

    function capitalised(text) {
        return text.charAt(0).toUpperCase() + text.slice(1);
    }

    function storyMoveRow(move) {
        const row = make('li', 'story-move');
        row.append(make('span', 'story-time', move.at), ' ',
                   make('span', 'move-text', capitalised(T.moveText(move))));
        // Kept at its kiosk through an outage, and written when it came back.
        if (move.writtenLater >= 60) {
            row.append(make('span', 'note written-later', ' (written ' +
                T.ago(move.writtenLater).replace(' ago', '') + ' later)'));
        }
        return row;
    }

    function showStory(story) {
        const result = byId('story-result');
        const heading = make('h3', 'story-name', story.name);
        const facts = make('dl', 'story-facts');
        fact(facts, 'Relationship', story.relationship === null ? 'not kept' : story.relationship);
        fact(facts, 'Now', whereNow(story));
        if (story.instruction !== null) {
            fact(facts, 'Its task', story.instruction);
            fact(facts, 'Asked to confirm it', story.question);
        }
        if (story.damagedLine !== null) {
            fact(facts, 'The line', story.damagedLine);
        }
        if (story.storyKept) {
            fact(facts, 'Welcomed', welcomed(story));
        }
        const parts = [heading, facts];
        if (story.carriers > 1) {
            parts.push(make('p', 'note', story.carriers + ' teams carry this name; a kiosk ' +
                'logs in as the first, shown here.'));
        }
        if (!story.storyKept) {
            parts.push(make('p', 'note', story.store === 'database'
                ? 'These tables keep no story yet: a kiosk of this version upgrades them.'
                : 'A save file keeps no story: its relationship, task and text only.'));
        } else {
            parts.push(make('h4', '', 'Welcome and moves'));
            if (story.moves.length === 0) {
                parts.push(make('p', 'note', 'None kept: the team was welcomed before the ' +
                    'database kept stories, or imported.'));
            } else {
                const moves = make('ol', 'story-moves');
                moves.append.apply(moves, story.moves.map(storyMoveRow));
                parts.push(moves);
            }
            parts.push(make('h4', '', 'Conflicts'));
            if (story.conflicts.length === 0) {
                parts.push(make('p', 'note', 'None under this name.'));
            } else {
                const conflicts = make('ul', 'story-conflicts');
                conflicts.append.apply(conflicts, story.conflicts.map(function (conflict) {
                    const row = make('li', 'conflict');
                    row.append(make('span', 'conflict-kiosk', conflict.kiosk), ' ',
                               make('span', 'conflict-text', conflict.text));
                    return row;
                }));
                parts.push(conflicts);
            }
        }
        result.replaceChildren.apply(result, parts);
        result.dataset.shown = story.name;
    }

    function askStory(event) {
        event.preventDefault();
        const name = byId('story-name').value;
        const result = byId('story-result');
        result.replaceChildren(make('p', 'note', 'Reading the story of ' + name + '...'));
        delete result.dataset.shown;
        fetch('/story.json?name=' + encodeURIComponent(name), {cache: 'no-store'})
            .then(function (response) {
                return response.json().then(function (data) {
                    if (response.ok) {
                        showStory(data);
                    } else {
                        result.replaceChildren(make('p', 'story-error', data.error));
                        result.dataset.shown = '';
                    }
                });
            })
            .catch(function () {
                result.replaceChildren(make('p', 'story-error',
                    'tovaquill-teams does not answer; try again'));
                result.dataset.shown = '';
            });
    }

    byId('story-form').addEventListener('submit', askStory);
    T.poll('/teams.json', show);
})();
