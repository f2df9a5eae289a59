// The projector's view, for a public screen: asks tovaquill-teams for
// /projector.json every few seconds, which names no team in play (a code name
// logs in as its team), and shows one part at a time in large type, a new
// one every few seconds, the totals always at the top.
'use strict';

(function () {
    const T = Tovaquill;
    const byId = T.byId;
    const make = T.make;
    const ROTATE_MS = 8000;

    // One part per relationship, made once and kept, so the rotation keeps
    // its place across updates.
    function relationshipPart(index) {
        const id = 'relationship-' + index;
        let part = byId(id);
        if (!part) {
            part = make('section', 'part relationship');
            part.id = id;
            const heading = make('h2');
            heading.id = id + '-heading';
            part.setAttribute('aria-labelledby', heading.id);
            part.append(heading, make('ol', 'bars'));
            byId('relationships').append(part);
        }
        return part;
    }

    // Per task, how many teams are at it: a bar as long as its share of the
    // busiest task's, and the number.
    function showRelationships(relationships) {
        relationships.forEach(function (relationship, index) {
            const part = relationshipPart(index);
            part.dataset.relationship = relationship.relationship;
            part.querySelector('h2').textContent =
                relationship.relationship + ': ' + relationship.count + ' in play';
            const most = Math.max.apply(null, relationship.tasks.concat([1]));
            const bars = part.querySelector('ol');
            bars.replaceChildren.apply(bars, relationship.tasks.map(function (count, task) {
                const row = make('li', 'bar-row');
                const bar = make('span', 'bar');
                bar.setAttribute('aria-hidden', 'true');
                const fill = make('span', 'bar-fill');
                fill.style.width = (100 * count / most) + '%';
                bar.append(fill);
                row.append(make('span', 'bar-label', 'task ' + (task + 1)), bar,
                           make('span', 'bar-count', count === 1 ? '1 team' : count + ' teams'));
                return row;
            }));
        });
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
        // The room reads the latest few: a part never scrolls.
        list.replaceChildren.apply(list, moves.slice(0, 8).map(function (move) {
            return make('li', 'move', T.someMover(move) + ' ' + T.moveText(move));
        }));
    }

    function showHall(hall) {
        byId('hall').querySelector('h2').textContent = 'Hall of fame: ' + hall.count + ' finished';
        T.showHallList(hall);
    }

    function show(data) {
        T.showTotals(data.totals);
        showRelationships(data.relationships);
        showMoves(data.moves);
        showHall(data.hallOfFame);
        T.showKiosks(data.kiosks);
        if (shownPart < 0) {
            rotate();
        }
    }

    // ------------------------------------------------ rotation

    let shownPart = -1; // of the parts not hidden; -1 until the first answer
    let rotating = true;

    function rotate() {
        const parts = Array.from(document.querySelectorAll('.part')).filter(function (part) {
            return !part.hidden;
        });
        if (parts.length === 0) {
            return;
        }
        shownPart = (shownPart + 1) % parts.length;
        parts.forEach(function (part, index) {
            part.classList.toggle('shown', index === shownPart);
        });
    }

    // Whoever cannot read a part in 8 seconds holds it.
    byId('rotation').addEventListener('click', function () {
        rotating = !rotating;
        byId('rotation').setAttribute('aria-pressed', String(!rotating));
    });
    window.setInterval(function () {
        if (rotating) {
            rotate();
        }
    }, ROTATE_MS);
    T.poll('/projector.json', show);
})();
