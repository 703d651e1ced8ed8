import { useState } from 'preact/hooks';
import { useAppState, type PersonaId } from '../../state';
import { PageColumn } from '../PageColumn';
import { PageIntro } from '../PageIntro';
import { PERSONAS } from './personas';
import './questionnaire.css';

export function QuestionnairePage() {
  const { dispatch } = useAppState();
  // Not preselected from the stored role: a role is picked anew on every visit.
  const [selected, setSelected] = useState<PersonaId | null>(null);

  const proceed = () => {
    if (selected === null) return;
    dispatch({ type: 'personaChosen', persona: selected });
    dispatch({ type: 'navigated', page: 'configuration' });
  };

  return (
    <PageColumn page="questionnaire" width="wide">
      <PageIntro heading="What best describes your role?" text="Help us personalize your experience." gap="xl" />
      <div class="persona-grid" role="group" aria-label="Roles">
        {PERSONAS.map((persona) => {
          const chosen = persona.id === selected;
          // The button holds only the label and stretches over the card, so a click anywhere
          // selects while its name stays the label; the description is read as its description.
          return (
            <div key={persona.id} class={`card card--hoverable persona${chosen ? ' card--chosen' : ''}`}>
              <button
                type="button"
                class="persona__button"
                aria-pressed={chosen}
                aria-describedby={`persona-${persona.id}-text`}
                onClick={() => setSelected(persona.id)}
              >
                {persona.label}
              </button>
              <span id={`persona-${persona.id}-text`} class="persona__text">
                {persona.description}
              </span>
            </div>
          );
        })}
      </div>
      {selected === null && <p class="persona-hint">Select an option to continue.</p>}
      <button type="button" class="btn-primary btn-dim btn-block" disabled={selected === null} onClick={proceed}>
        Continue
      </button>
    </PageColumn>
  );
}
